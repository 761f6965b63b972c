#include "analysis/onset_detection.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "analysis/codebooks.h"
#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

TEST(OnsetDetector, RiseCountsTenZeroZeroTwelve) {
  OnsetDetector onset;
  EXPECT_FALSE(onset.Update(10, 44100));
  EXPECT_NEAR(onset.peak, 9.5356, 0.0001);
  EXPECT_FALSE(onset.armed);
  EXPECT_FALSE(onset.Update(0, 44100));
  EXPECT_TRUE(onset.armed);
  EXPECT_FALSE(onset.Update(0, 44100));
  EXPECT_TRUE(onset.Update(12, 44100));
  EXPECT_NEAR(onset.peak, 11.4427, 0.0001);
  EXPECT_FALSE(onset.armed);
}

// The rise count as defined, one candidate after the other.
double DefinedRises(const float* mag, int candidates, const float* weights, float* previous) {
  double rises = 0.0;
  for (int k = 0; k < candidates; ++k) {
    double product = 1.0;
    for (int l = 1; l <= 4; ++l) {
      float sum = 0.0f;
      for (int i = 0; i < l; ++i) sum += mag[k * l + i];
      product *= double(sum * weights[l]);
    }
    if (product > 10 * previous[k]) rises += 1.0;
    previous[k] = float(product);
  }
  return rises;
}

// Frames of random magnitudes, some quiet, some loud, some silent, so that products rise and
// fall; the count and the kept products must be the defined ones bit for bit, on every SIMD
// target, for the analysis's 58 candidates and for counts that leave a remainder.
TEST(HarmonicRises, TheCountAndTheKeptProductsAreTheDefinedOnesOnEverySimdTarget) {
  const float* weights = TheAnalysisConstants().head;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<std::vector<float>> frames;
  for (int f = 0; f < 60; ++f) {
    const float level = f % 7 == 3 ? 0.0f : (f % 3 == 0 ? 300.0f : 2.0f);
    std::vector<float> mag(232);
    for (float& m : mag) m = level * uniform(random) * uniform(random);
    frames.push_back(mag);
  }
  harkwell_test::ForEachSimdTarget([&] {
    for (int candidates : {58, 57, 1}) {
      std::vector<float> want(size_t(candidates), 0.0f), got(size_t(candidates), 0.0f);
      double total = 0.0;
      for (size_t f = 0; f < frames.size(); ++f) {
        const double expected = DefinedRises(frames[f].data(), candidates, weights, want.data());
        EXPECT_EQ(CountHarmonicRises(frames[f].data(), candidates, weights, got.data()), expected)
            << "frame " << f << ", " << candidates << " candidates";
        ASSERT_EQ(got, want) << "frame " << f << ", " << candidates << " candidates";
        total += expected;
      }
      EXPECT_GT(total, 0.0);
    }
  });
}

}  // namespace
}  // namespace brek::zomelo
