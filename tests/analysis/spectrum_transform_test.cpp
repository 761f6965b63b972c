/*
 * Checks that SpectrumTransform turns a 2048-sample frame into the unscaled DFT of the frame times
 * a periodic Hann window, stored as interleaved real and imaginary floats. It also checks that
 * ComputeFrameFeatures builds its magnitudes, floor and bands from the first 232 of those bins.
 * Analyse runs the two in that order. The last test compares every bin with a DFT computed in
 * double, on each SIMD target.
 */
#include "analysis/spectrum_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/frame_features.h"
#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

struct Features {
  std::vector<float> mag = std::vector<float>(232);
  double floor = 0;
  double bands[kBandCount];
};

Features Analyse(const std::vector<float>& frame) {
  // A 2048-point transform fills 4096 floats: bin k's real part is at 2k and its imaginary part at
  // 2k+1.
  SpectrumTransform transform(2048);
  std::vector<float> spectrum(4096);
  transform.transform(frame.data(), spectrum.data());
  Features f;
  ComputeFrameFeatures(spectrum.data(), 232, f.mag.data(), &f.floor, f.bands);
  return f;
}

TEST(SpectrumTransform, TheWindowIsPeriodicHann) {
  SpectrumTransform transform(2048);
  // The window is null until the first transform builds it.
  EXPECT_EQ(transform.window(), nullptr);
  std::vector<float> frame(2048, 0.0f), spectrum(4096);
  transform.transform(frame.data(), spectrum.data());
  const float* w = transform.window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0.0f);
  // With w[i] = 0.5 - 0.5cos(2πi/2048), i = 512 is a quarter turn and gives 0.5, and i = 1024 is a
  // half turn and gives 1.
  EXPECT_EQ(w[512], 0.5f);
  EXPECT_EQ(w[1024], 1.0f);
  for (int i = 1; i < 2048; ++i) ASSERT_EQ(w[i], w[2048 - i]) << i;
  EXPECT_EQ(transform.log2Size(), 11);
}

TEST(SpectrumTransform, AZeroFrameGivesTheFloorInEveryBand) {
  Features f = Analyse(std::vector<float>(2048, 0.0f));
  EXPECT_EQ(f.floor, 0.01);
  // ln(0.01) = -4.6051702, so a silent frame leaves every band at the log of the floor.
  for (int k = 0; k < kBandCount; ++k) EXPECT_FLOAT_EQ(float(f.bands[k]), -4.6051702f) << k;
  for (float m : f.mag) EXPECT_EQ(m, 0.0f);
}

TEST(SpectrumTransform, ASineAtBin100) {
  std::vector<float> frame(2048);
  for (int t = 0; t < 2048; ++t) frame[t] = float(std::sin(2.0 * M_PI * 100.0 * t / 2048.0));
  Features f = Analyse(frame);
  // The windowed unit sine gives 2048/2 × 0.5 = 512 in its own bin, and the window's -0.25 cosine
  // terms put 256 in each neighbour.
  EXPECT_NEAR(f.mag[100], 512.0f, 0.01);
  EXPECT_NEAR(f.mag[99], 256.0f, 0.01);
  EXPECT_NEAR(f.mag[101], 256.0f, 0.01);
  for (int j = 0; j < 232; ++j) {
    if (j < 99 || j > 101) {
      EXPECT_LT(f.mag[j], 0.01f) << j;
    }
  }
  EXPECT_NEAR(f.floor, 8.234, 0.0005);
  // The full spectrum: the mirrored bin 1948 holds the same magnitude.
  SpectrumTransform transform(2048);
  std::vector<float> spectrum(4096);
  transform.transform(frame.data(), spectrum.data());
  // A real frame's spectrum is conjugate-symmetric, so bin 2048 - 100 = 1948 has the same
  // magnitude as bin 100.
  EXPECT_NEAR(std::hypot(spectrum[2 * 1948], spectrum[2 * 1948 + 1]), 512.0, 0.01);
}

// Every bin of the full spectrum agrees with the DFT computed in double to single-precision
// accuracy, on every SIMD target; the analysis's 232 bins are the same bits as the full
// spectrum's, and the same on every target.
TEST(SpectrumTransform, EveryBinIsTheUnscaledDftOnEverySimdTarget) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> frame(2048);
  for (int t = 0; t < 2048; ++t) {
    frame[t] = noise(random) + float(0.5 * std::sin(2.0 * M_PI * 37.3 * t / 2048.0));
  }
  std::vector<double> re(2048), im(2048);
  {
    SpectrumTransform windowSource(2048);
    std::vector<float> unused(4096);
    // Only the window is wanted here, so the transformed output is thrown away.
    windowSource.transform(frame.data(), unused.data());
    const float* w = windowSource.window();
    for (int k = 0; k < 2048; ++k) {
      for (int t = 0; t < 2048; ++t) {
        const double x = double(frame[t] * w[t]);
        // Reducing k·t modulo 2048 keeps the angle within one turn, so the sine and cosine in
        // double stay accurate for large k and t.
        const double angle = -2.0 * M_PI * double((long(k) * t) % 2048) / 2048.0;
        re[k] += x * std::cos(angle);
        im[k] += x * std::sin(angle);
      }
    }
  }
  double largest = 0.0;
  for (int k = 0; k < 2048; ++k) largest = std::max(largest, std::hypot(re[k], im[k]));

  std::vector<float> first232;
  harkwell_test::ForEachSimdTarget([&] {
    SpectrumTransform transform(2048);
    std::vector<float> full(4096), lower(2 * 232, -1.0f);
    transform.transform(frame.data(), full.data());
    for (int k = 0; k < 2048; ++k) {
      // The tolerance is a millionth of the largest bin magnitude, about the size of
      // single-precision rounding.
      ASSERT_NEAR(full[2 * k], re[k], 1e-6 * largest) << k;
      ASSERT_NEAR(full[2 * k + 1], im[k], 1e-6 * largest) << k;
    }
    // Asking for 232 bins writes only the first 464 floats. Because lower starts at -1, any slot
    // left unwritten fails the comparison.
    transform.transform(frame.data(), lower.data(), 232);
    EXPECT_TRUE(std::equal(lower.begin(), lower.end(), full.begin()));
    // The first target's output becomes the reference that every later target must match bit for
    // bit.
    if (first232.empty()) first232 = lower;
    EXPECT_EQ(lower, first232);
  });
}

}  // namespace
}  // namespace brek::zomelo
