#include "analysis/band_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

// 200 frames of band values: each running sum is the defined incremental one bit for bit, on
// every SIMD target, and stays within rounding of the plain sum of the last 64 frames.
TEST(BandHistory, RunningSumsAreTheDefinedIncrementalOnesOnEverySimdTarget) {
  std::mt19937 random(19);
  std::uniform_real_distribution<double> uniform(-5.0, 3.0);
  std::vector<std::vector<double>> frames(200, std::vector<double>(kBandCount));
  for (auto& frame : frames) {
    for (double& v : frame) v = uniform(random);
  }
  harkwell_test::ForEachSimdTarget([&] {
    auto history = std::make_unique<BandHistory>();
    std::vector<std::vector<float>> ring(64, std::vector<float>(kBandCount, 0.0f));
    std::vector<float> sums(kBandCount, 0.0f);
    for (size_t f = 0; f < frames.size(); ++f) {
      history->Add(frames[f].data());
      std::vector<float>& oldest = ring[f % 64];
      for (int k = 0; k < kBandCount; ++k) {
        sums[size_t(k)] = float(sums[size_t(k)] + (frames[f][size_t(k)] - oldest[size_t(k)]));
        oldest[size_t(k)] = float(frames[f][size_t(k)]);
      }
      const std::vector<float> got(history->runningSum(), history->runningSum() + kBandCount);
      ASSERT_EQ(got, sums) << "frame " << f;
    }
    for (int k = 0; k < kBandCount; ++k) {
      double plain = 0.0;
      for (size_t f = frames.size() - 64; f < frames.size(); ++f) plain += frames[f][size_t(k)];
      EXPECT_NEAR(history->runningSum()[k], plain, 1e-3) << k;
    }
  });
}

}  // namespace
}  // namespace brek::zomelo
