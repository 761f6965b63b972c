#include "analysis/onset_detection.h"

// The harmonic products are compiled once per instruction set and chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "analysis/onset_detection.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace brek::zomelo::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// CountHarmonicRises for candidates 0 .. end-1 with the lanes over candidates: the inner sums
// deinterleave 2, 3 or 4 neighbouring magnitudes and add them in index order, so every lane
// does the float and double operations of the definition in its order. Returns the candidates
// done (fewer than a vector remain) and adds their rises to `rises`.
int HarmonicRises(const float* mag, int end, const float* weights, float* previous, double* rises) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const int lanes = int(hn::Lanes(dd));
  const auto w1 = hn::Set(df, weights[1]), w2 = hn::Set(df, weights[2]);
  const auto w3 = hn::Set(df, weights[3]), w4 = hn::Set(df, weights[4]);
  const auto ten = hn::Set(df, 10.0f);
  size_t count = 0;
  int k = 0;
  for (; k + lanes <= end; k += lanes) {
    hn::Vec<decltype(df)> m0, m1, m2, m3;
    const auto s1 = hn::LoadU(df, mag + k);
    hn::LoadInterleaved2(df, mag + 2 * k, m0, m1);
    const auto s2 = hn::Add(m0, m1);
    hn::LoadInterleaved3(df, mag + 3 * k, m0, m1, m2);
    const auto s3 = hn::Add(hn::Add(m0, m1), m2);
    hn::LoadInterleaved4(df, mag + 4 * k, m0, m1, m2, m3);
    const auto s4 = hn::Add(hn::Add(hn::Add(m0, m1), m2), m3);
    auto product = hn::PromoteTo(dd, hn::Mul(s1, w1));
    product = hn::Mul(product, hn::PromoteTo(dd, hn::Mul(s2, w2)));
    product = hn::Mul(product, hn::PromoteTo(dd, hn::Mul(s3, w3)));
    product = hn::Mul(product, hn::PromoteTo(dd, hn::Mul(s4, w4)));
    const auto threshold = hn::PromoteTo(dd, hn::Mul(ten, hn::LoadU(df, previous + k)));
    count += hn::CountTrue(dd, hn::Gt(product, threshold));
    hn::StoreU(hn::DemoteTo(df, product), df, previous + k);
  }
  *rises += double(count);
  return k;
}

}  // namespace brek::zomelo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace brek::zomelo {

HWY_EXPORT(HarmonicRises);

double CountHarmonicRises(const float* mag, int candidates, const float* weights, float* previous) {
  double rises = 0.0;
  int k = HWY_DYNAMIC_DISPATCH(HarmonicRises)(mag, candidates, weights, previous, &rises);
  for (; k < candidates; ++k) {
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

bool OnsetDetector::Update(double riseCount, double rate) {
  if (riseCount > peak) peak = riseCount;
  peak = peak - peak / (rate * 0.5 / 1024.0);
  if (riseCount < 0.4 * peak) {
    armed = true;
    return false;
  }
  if (armed && riseCount > peak) {
    armed = false;
    return true;
  }
  return false;
}

}  // namespace brek::zomelo
#endif  // HWY_ONCE
