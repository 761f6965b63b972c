#include "analysis/frame_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

TEST(FrameFeatures, BinCount) {
  EXPECT_EQ(BinCount(44100.0), 232);
  EXPECT_EQ(BinCount(96000.0), 152);
}

// Spectra of random values over a wide range, where a fused and an unfused multiply-add often
// differ in the last bit: magnitudes, floor and bands must be the defined ones bit for bit on
// every SIMD target, for the analysis's 232 bins and for counts that leave a remainder.
TEST(FrameFeatures, MagnitudesFloorAndBandsAreTheDefinedOnesOnEverySimdTarget) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> spectrum(2 * 300);
  for (size_t i = 0; i < spectrum.size(); ++i) {
    spectrum[i] = uniform(random) * (i % 5 == 0 ? 1000.0f : 3.0f);
  }
  harkwell_test::ForEachSimdTarget([&] {
    for (int bins : {232, 231, 153}) {
      const size_t n = size_t(bins);
      std::vector<float> want(n), got(n);
      double sum = 0.0;
      for (int j = 0; j < bins; ++j) {
        const float re = spectrum[size_t(2 * j)], im = spectrum[size_t(2 * j + 1)];
        const float imSquared = im * im;
        const float power = std::fma(re, re, imSquared);
        want[size_t(j)] = std::sqrt(power);
        sum += power;
      }
      const double wantFloor = std::max(0.2 * std::sqrt(sum / bins), 0.01);
      EXPECT_EQ(ComputeMagnitudes(spectrum.data(), bins, got.data()), wantFloor) << bins;
      EXPECT_EQ(got, want) << bins;
    }
    std::vector<float> mag(232);
    double floor = 0.0, bands[kBandCount];
    ComputeFrameFeatures(spectrum.data(), 232, mag.data(), &floor, bands);
    for (int k = 0; k < kBandCount; ++k) {
      const double a = std::max(double(mag[size_t(24 + 2 * k)]), floor);
      const double b = std::max(double(mag[size_t(25 + 2 * k)]), floor);
      EXPECT_EQ(bands[k], 0.5 * std::log(a * b)) << k;
    }
  });
}

}  // namespace
}  // namespace brek::zomelo
