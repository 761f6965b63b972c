/*
 * Tests that PeakPairsOfClip finds, in a clip cut from a track, most of the peak pairs that the
 * stored analysis finds in the whole track, whatever sample offset the clip starts at. Notes
 * builds a repeatable signal full of onsets. StoredPairs runs BandFrames and PeakPairFinder over
 * the whole track, giving the pairs that the clip's query is compared against.
 */
#include "query/peak_pair_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/band_frames.h"
#include "analysis/peak_pairs.h"
#include "tests/analysis/memory_sound_stream.h"

namespace harkwell_query {
namespace {

using namespace brek::zomelo;

// Notes of three partials, a new one every 0.1 to 0.3 s, each fading over half a second, over
// quiet noise.
std::vector<float> Notes(int seconds) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> samples(size_t(44100 * seconds));
  for (float& s : samples) s = noise(random);
  for (size_t start = 0; start < samples.size();) {
    // The fundamental lies between 150 Hz and three octaves above, 1200 Hz.
    const double f0 = 150.0 * std::pow(2.0, 3.0 * uniform(random));
    // A note lasts at most 22050 samples (0.5 s) and is cut short at the end of the signal.
    const size_t length = std::min<size_t>(22050, samples.size() - start);
    for (size_t i = 0; i < length; ++i) {
      const double t = double(i) / 44100.0;
      // A 10 ms linear attack rises to 0.1, then the note decays as exp(-4t), and partial h is
      // scaled by 1/h.
      const double envelope = 0.1 * std::exp(-4.0 * t) * std::min(1.0, t / 0.01);
      for (int h = 1; h <= 3; ++h) {
        samples[start + i] += float(envelope / h * std::sin(2.0 * M_PI * f0 * h * t));
      }
    }
    // The next note starts 0.1 to 0.3 s later, so notes overlap.
    start += size_t(44100 * (0.1 + 0.2 * uniform(random)));
  }
  return samples;
}

std::vector<PeakPair> StoredPairs(const std::vector<float>& track) {
  harkwell_test::MemorySoundStream stream(track, kAnalysisRate);
  BandFrames frames;
  PeakPairFinder finder(kStoredPeakDensity);
  // Stops once the stream runs out or a frame cannot be made.
  while (stream.moreData == 1 && frames.Next(stream) == 0) {
    finder.AddFrame(frames.frameIndex(), frames.magnitudes(), frames.binCount());
  }
  return finder.Finish();
}

TEST(PeakPairsOfClip, HoldMostStoredPairsWhereverBetweenTwoFramesTheClipStarts) {
  const std::vector<float> track = Notes(40);
  const std::vector<PeakPair> stored = StoredPairs(track);
  ASSERT_GT(stored.size(), 400u);
  const int cut = 300;         // whole frames of the track before the clip
  const int clipFrames = 430;  // 10 s
  // Clips start 0, 256, 512 or 700 samples after a frame boundary of the track.
  for (int shift : {0, 256, 512, 700}) {
    const size_t start = size_t(cut) * kHopSize + size_t(shift);
    const std::vector<QueryPair> query =
        PeakPairsOfClip(track.data() + start, size_t(clipFrames) * kHopSize);
    ASSERT_LE(query.size(), kMaxQueryPairs);
    int inside = 0, held = 0;
    for (const PeakPair& pair : stored) {
      // Clip frame i holds the samples of track frame i + cut, `shift` samples later.
      const int frame = pair.frame - cut;
      // The low six bits of the key are taken as the pair's span in frames. Pairs lying within two
      // frames of either clip edge are left out of the count.
      if (frame < 2 || frame + int(pair.key & 63u) > clipFrames - 2) continue;
      ++inside;
      held += std::any_of(query.begin(), query.end(), [&](const QueryPair& q) {
        // A stored pair counts as held when a query pair has the same key and a frame at most one
        // away.
        return q.key == pair.key && std::abs(q.frame - frame) <= 1;
      });
    }
    ASSERT_GT(inside, 100) << shift;
    EXPECT_GT(double(held) / inside, 0.7) << "shift " << shift << ": " << held << " of " << inside;
  }
}

TEST(PeakPairsOfClip, AreNoneForAClipShorterThanTwoFrames) {
  const std::vector<float> track = Notes(1);
  // 1500 samples is less than two frames, and an empty clip has none, so both give no pairs.
  EXPECT_TRUE(PeakPairsOfClip(track.data(), 1500).empty());
  EXPECT_TRUE(PeakPairsOfClip(track.data(), 0).empty());
}

}  // namespace
}  // namespace harkwell_query
