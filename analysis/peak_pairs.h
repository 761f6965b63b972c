// The noise-robust fingerprint of imported music: pairs of spectral peaks. A peak is a bin of a
// frame's magnitude spectrum that is the loudest of its neighbourhood in time and frequency;
// noise adds peaks but rarely removes the strongest partials of the music. Each peak (the
// anchor) is paired with the next few peaks in a zone after it, and the pair is kept as a key
// made of the anchor's bin, the other's bin and the frames between them, at the anchor's frame.
// A clip of the music shares many keys with the stored track at one time offset; a clip of
// other music shares few, at offsets spread at random. See peak_pairs.md for the choices.
//
// It reads the frames the event fingerprint reads (band_frames.h: 2048-sample frames a hop of
// 1024 samples apart at 44.1 kHz, magnitudes of bins 0 .. 5 kHz), so import and query compute it
// in the same pass as the events.
#pragma once

#include <cstdint>
#include <vector>

namespace brek::zomelo {

// Keys are below this: 8 bits of the anchor's bin, 7 of the bin difference, 6 of the frames.
// Peaks lie in bins 5 .. 225 (108 Hz to 4.9 kHz).
constexpr uint32_t kPeakPairKeyCount = 1u << 21;
// Pairs span 1 .. this many frames (1.5 s).
constexpr int kPairMaxFrames = 63;

// How densely peaks are kept and paired. Stored tracks keep few strong peaks, which bounds the
// index; a query keeps more, so that the stored peaks are among them even where noise has
// added peaks of its own, and pairs each with more of the peaks after it, so that a stored
// pair's second peak is still among its anchor's partners.
struct PeakPairDensity {
  int peaksPerWindow;  // the strongest peaks kept within any window of kDensityFrames frames
  int partners;        // peaks after each anchor it is paired with, nearest in time first
};
constexpr int kDensityFrames = 43;  // about a second
constexpr PeakPairDensity kStoredPeakDensity{13, 4};
constexpr PeakPairDensity kQueryPeakDensity{16, 8};

struct PeakPair {
  uint32_t key;   // below kPeakPairKeyCount
  int32_t frame;  // the anchor's frame
  auto operator<=>(const PeakPair&) const = default;
};

// The key of two peaks at bins `anchorBin` and `otherBin`, `frames` apart (1 ..
// kPairMaxFrames).
uint32_t PeakPairKey(int anchorBin, int otherBin, int frames);

// Finds the peaks of frames given one after the other and pairs them.
class PeakPairFinder {
 public:
  explicit PeakPairFinder(PeakPairDensity density);

  // The magnitudes of frame `frame` (bins 0 .. binCount - 1). Frames come in increasing order;
  // a frame skipped counts as silence.
  void AddFrame(int32_t frame, const float* magnitudes, int binCount);

  // The pairs of every frame added, in (frame, key) order. The finder is then empty.
  std::vector<PeakPair> Finish();

  struct Peak {
    int32_t frame;
    int16_t bin;
    float strength;  // how far it stands above the mean of its neighbouring bins (log)
  };
  // The peaks kept, for tests and tuning: valid after Finish().
  const std::vector<Peak>& peaks() const { return kept_; }

 private:
  void FindPeaksOf(int32_t frame);
  const float* Row(int32_t frame) const;  // null for a frame not in the ring

  PeakPairDensity density_;
  // The log magnitudes of the last frames, in a ring: a peak is known once the frames after it
  // in its neighbourhood have come.
  std::vector<float> ring_;
  std::vector<int32_t> ringFrame_;
  int32_t last_ = -1;  // the last frame added
  int32_t next_ = 0;   // the next frame whose peaks are looked for
  std::vector<Peak> candidates_;
  std::vector<Peak> kept_;
};

// The pairs of `peaks` (in frame order) with `partners` partners each.
std::vector<PeakPair> PairPeaks(const std::vector<PeakPairFinder::Peak>& peaks, int partners);

}  // namespace brek::zomelo
