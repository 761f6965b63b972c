/*
 * Tests PeakPairKey and PeakPairFinder on synthetic frames of 232 bins, flat at 1.0 with chosen
 * bins raised. FedWith passes frames 0 to frames - 1 to AddFrame in order. Finish returns the
 * pairs, and peaks() then lists the peaks that were kept. The tests check that keys are distinct
 * and below kPeakPairKeyCount, which raised bins become peaks and which of them pair, that only a
 * stretch's strongest peaks stay, and that skipped frame numbers count as silence while Finish
 * starts a new run.
 */
#include "analysis/peak_pairs.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace brek::zomelo {
namespace {

constexpr int kBins = 232;

// Frames of flat magnitudes (no bin stands out) with the given bins raised.
struct Raised {
  int frame;
  int bin;
  float magnitude;
};
PeakPairFinder FedWith(PeakPairDensity density, int frames, const std::vector<Raised>& raised) {
  PeakPairFinder finder(density);
  for (int f = 0; f < frames; ++f) {
    std::vector<float> magnitudes(kBins, 1.0f);
    for (const Raised& r : raised) {
      if (r.frame == f) magnitudes[size_t(r.bin)] = r.magnitude;
    }
    finder.AddFrame(f, magnitudes.data(), kBins);
  }
  return finder;
}

TEST(PeakPairKey, GivesEachAnchorBinDifferenceAndSpanItsOwnKeyBelowTheCount) {
  std::set<uint32_t> keys;
  int made = 0;
  for (int anchor : {5, 6, 100, 231}) {
    for (int difference : {-63, -1, 0, 1, 63}) {
      for (int frames : {1, 2, 62, 63}) {
        const int other = anchor + difference;
        if (other < 5 || other > 231) continue;
        const uint32_t key = PeakPairKey(anchor, other, frames);
        EXPECT_LT(key, kPeakPairKeyCount);
        keys.insert(key);
        ++made;
      }
    }
  }
  EXPECT_EQ(keys.size(), size_t(made));
}

TEST(PeakPairFinder, FindsTheRaisedBinsAndPairsEachWithThoseAfterItInItsZone) {
  // Three peaks close enough to pair; one too far above in frequency and one too late.
  PeakPairFinder finder = FedWith(
      {10, 4}, 200,
      {{10, 50, 100.0f}, {14, 70, 100.0f}, {20, 40, 100.0f}, {22, 200, 100.0f}, {90, 45, 100.0f}});
  const std::vector<PeakPair> pairs = finder.Finish();
  std::vector<std::tuple<int, int>> peaks;
  for (const auto& peak : finder.peaks()) peaks.emplace_back(peak.frame, peak.bin);
  EXPECT_EQ(peaks,
            (std::vector<std::tuple<int, int>>{{10, 50}, {14, 70}, {20, 40}, {22, 200}, {90, 45}}));
  // (10, 50) pairs with (14, 70) over 4 frames and with (20, 40) over 10, and (14, 70) pairs with
  // (20, 40) over 6. Each pair carries its first peak's frame. (22, 200) is 150 bins above the
  // others and (90, 45) comes 80 frames later, so neither pairs.
  const std::vector<PeakPair> expected = {
      {PeakPairKey(50, 70, 4), 10},
      {PeakPairKey(50, 40, 10), 10},
      {PeakPairKey(70, 40, 6), 14},
  };
  std::vector<PeakPair> sorted = expected;
  // Sorts by frame, then key, as the comparison with Finish's result requires.
  std::sort(sorted.begin(), sorted.end(), [](const PeakPair& a, const PeakPair& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.key < b.key;
  });
  EXPECT_EQ(pairs, sorted);
}

TEST(PeakPairFinder, KeepsTheStrongestPeaksOfEachStretch) {
  // 30 peaks a frame apart, each louder than the one before, far enough apart in frequency
  // that none hides another: of a stretch this short, only the 10 loudest stay.
  std::vector<Raised> raised;
  for (int i = 0; i < 30; ++i) raised.push_back({100 + i, 10 + 7 * i, 10.0f + float(i)});
  PeakPairFinder finder = FedWith({10, 4}, 200, raised);
  finder.Finish();
  std::vector<int> kept;
  for (const auto& peak : finder.peaks()) kept.push_back(peak.frame - 100);
  // The peak loudness rises with i, so the kept ten are the last ten, frames 120 to 129.
  EXPECT_EQ(kept, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
}

TEST(PeakPairFinder, TreatsSkippedFramesAsSilenceAndStartsAgainAfterFinish) {
  PeakPairFinder finder({10, 4});
  std::vector<float> flat(kBins, 1.0f), raised = flat;
  raised[60] = 50.0f;
  finder.AddFrame(3, raised.data(), kBins);
  finder.AddFrame(40, flat.data(), kBins);  // frames 4 .. 39 skipped
  raised[60] = 1.0f;
  raised[80] = 50.0f;
  finder.AddFrame(41, raised.data(), kBins);
  finder.AddFrame(42, flat.data(), kBins);
  // Frames 4 to 39 count as flat, so the peak at frame 3, bin 60 pairs with the one at frame 41,
  // bin 80 over 38 frames.
  EXPECT_EQ(finder.Finish(), (std::vector<PeakPair>{{PeakPairKey(60, 80, 38), 3}}));
  // After Finish, frame 0 is accepted as a new run. Its single peak at bin 80 has no partner, and
  // peaks() now holds only that peak.
  finder.AddFrame(0, raised.data(), kBins);
  EXPECT_TRUE(finder.Finish().empty());
  EXPECT_EQ(finder.peaks().size(), 1u);
}

}  // namespace
}  // namespace brek::zomelo
