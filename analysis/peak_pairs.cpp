#include "analysis/peak_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brek::zomelo {

namespace {

// The frames' bins: 0 .. 5 kHz.
constexpr int kBins = 232;
// A peak is the loudest bin within this many bins and frames either side of it.
constexpr int kPeakBins = 6;
constexpr int kPeakFrames = 3;
constexpr int kRingFrames = 2 * kPeakFrames + 1;
// Peaks lie in bins 5 .. 225 (108 Hz to 4.9 kHz), each with its neighbourhood in the frame (the
// lowest ones' from bin 0): at the frame's top edge, a falling spectrum would make its last bin
// a peak of every frame.
constexpr int kLowBin = 5;
constexpr int kHighBin = kBins - kPeakBins;
static_assert(kHighBin + kPeakBins <= kBins, "a peak's neighbourhood lies within the frame");
// Its strength is measured against the mean of the bins this far either side in its frame.
constexpr int kContrastBins = 12;
// Magnitudes below this (about 90 dB under a full-scale sine) are silence, not peaks.
constexpr float kQuietest = 0.02f;
constexpr float kSilence = -20.0f;  // the log magnitude of a frame that is not there
// The widest bin difference of a pair: 1.35 kHz.
constexpr int kPairMaxBins = 63;

}  // namespace

uint32_t PeakPairKey(int anchorBin, int otherBin, int frames) {
  const uint32_t anchor = uint32_t(std::clamp(anchorBin - kLowBin, 0, 255));
  const uint32_t difference =
      uint32_t(std::clamp(otherBin - anchorBin, -kPairMaxBins, kPairMaxBins) + 64);
  const uint32_t span = uint32_t(std::clamp(frames, 1, kPairMaxFrames));
  return anchor << 13 | difference << 6 | span;
}

PeakPairFinder::PeakPairFinder(PeakPairDensity density)
    : density_(density),
      ring_(size_t(kRingFrames) * kBins, kSilence),
      ringFrame_(kRingFrames, -1) {}

void PeakPairFinder::AddFrame(int32_t frame, const float* magnitudes, int binCount) {
  if (frame <= last_ || frame < 0) return;
  // Frames skipped are silence: the peaks of those before them are known now.
  if (frame > last_ + 1) {
    while (next_ <= last_) FindPeaksOf(next_++);
    next_ = frame;
  }
  last_ = frame;
  const size_t slot = size_t(frame % kRingFrames);
  float* row = &ring_[slot * kBins];
  for (int b = 0; b < kBins; ++b) {
    const float m = b < binCount ? magnitudes[b] : 0.0f;
    row[b] = m >= kQuietest ? std::log(m) : kSilence;
  }
  ringFrame_[slot] = frame;
  while (next_ + kPeakFrames <= last_) FindPeaksOf(next_++);
}

const float* PeakPairFinder::Row(int32_t frame) const {
  if (frame < 0) return nullptr;
  const size_t slot = size_t(frame % kRingFrames);
  return ringFrame_[slot] == frame ? &ring_[slot * kBins] : nullptr;
}

void PeakPairFinder::FindPeaksOf(int32_t frame) {
  const float* row = Row(frame);
  if (row == nullptr) return;  // silence
  // Prefix sums of the frame's log magnitudes, for each bin's neighbourhood mean.
  double sums[kBins + 1];
  sums[0] = 0.0;
  for (int b = 0; b < kBins; ++b) sums[b + 1] = sums[b] + row[b];
  for (int b = kLowBin; b < kHighBin; ++b) {
    const float v = row[b];
    if (v <= kSilence) continue;
    // The lowest peaks' neighbourhoods reach down to bin 0, the frame's first.
    const int lo = std::max(0, b - kPeakBins), hi = b + kPeakBins;
    bool peak = true;
    for (int o = lo; o <= hi && peak; ++o) peak = o == b || row[o] < v;
    for (int d = -kPeakFrames; d <= kPeakFrames && peak; ++d) {
      const float* other = d == 0 ? nullptr : Row(frame + d);
      if (other == nullptr) continue;
      for (int o = lo; o <= hi && peak; ++o) peak = other[o] < v;
    }
    if (!peak) continue;
    const int clo = std::max(0, b - kContrastBins), chi = std::min(kBins, b + kContrastBins + 1);
    const float strength = float(v - (sums[chi] - sums[clo]) / double(chi - clo));
    if (strength > 0.0f) candidates_.push_back(Peak{frame, int16_t(b), strength});
  }
}

std::vector<PeakPair> PeakPairFinder::Finish() {
  // The last frames' peaks, with no frames after them.
  while (next_ <= last_) FindPeaksOf(next_++);
  // Each candidate is kept when fewer than peaksPerWindow candidates within half a density
  // window either side are stronger: the same rule wherever a clip starts.
  kept_.clear();
  const int32_t half = kDensityFrames / 2;
  size_t lo = 0, hi = 0;
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const Peak& p = candidates_[i];
    while (candidates_[lo].frame < p.frame - half) ++lo;
    while (hi < candidates_.size() && candidates_[hi].frame <= p.frame + half) ++hi;
    int stronger = 0;
    for (size_t j = lo; j < hi && stronger < density_.peaksPerWindow; ++j) {
      const Peak& q = candidates_[j];
      stronger += q.strength > p.strength || (q.strength == p.strength && j < i);
    }
    if (stronger < density_.peaksPerWindow) kept_.push_back(p);
  }
  candidates_.clear();
  ringFrame_.assign(kRingFrames, -1);
  last_ = -1;
  next_ = 0;
  return PairPeaks(kept_, density_.partners);
}

std::vector<PeakPair> PairPeaks(const std::vector<PeakPairFinder::Peak>& peaks, int partners) {
  std::vector<PeakPair> pairs;
  for (size_t i = 0; i < peaks.size(); ++i) {
    const PeakPairFinder::Peak& anchor = peaks[i];
    int paired = 0;
    for (size_t j = i + 1; j < peaks.size() && paired < partners; ++j) {
      const PeakPairFinder::Peak& other = peaks[j];
      const int frames = other.frame - anchor.frame;
      if (frames > kPairMaxFrames) break;
      if (frames < 1 || std::abs(other.bin - anchor.bin) > kPairMaxBins) continue;
      pairs.push_back(PeakPair{PeakPairKey(anchor.bin, other.bin, frames), anchor.frame});
      ++paired;
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const PeakPair& a, const PeakPair& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.key < b.key;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace brek::zomelo
