#include "analysis/frame_features.h"

#include <algorithm>
#include <cmath>

// The power and magnitude loops are compiled once per instruction set and chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "analysis/frame_features.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace brek::zomelo::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// power[j] = re_j x re_j + float(im_j x im_j), the addition fused with the first product.
void Powers(const float* spectrum, int count, float* power) {
  int j = 0;
#if HWY_NATIVE_FMA
  const hn::ScalableTag<float> df;
  const int lanes = int(hn::Lanes(df));
  for (; j + lanes <= count; j += lanes) {
    hn::Vec<decltype(df)> re, im;
    hn::LoadInterleaved2(df, spectrum + 2 * j, re, im);
    hn::StoreU(hn::MulAdd(re, re, hn::Mul(im, im)), df, power + j);
  }
#endif
  // Without a fused instruction in this instruction set, the library's exact fma.
  for (; j < count; ++j) {
    const float re = spectrum[2 * j], im = spectrum[2 * j + 1];
    power[j] = std::fma(re, re, im * im);
  }
}

void SquareRoots(float* values, int count) {
  const hn::ScalableTag<float> df;
  const int lanes = int(hn::Lanes(df));
  int j = 0;
  for (; j + lanes <= count; j += lanes) {
    hn::StoreU(hn::Sqrt(hn::LoadU(df, values + j)), df, values + j);
  }
  for (; j < count; ++j) values[j] = std::sqrt(values[j]);
}

}  // namespace brek::zomelo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace brek::zomelo {

HWY_EXPORT(Powers);
HWY_EXPORT(SquareRoots);

int BinCount(double rate) {
  const int e = int(5000.0 * (1.0 / (rate / 2048.0)));
  return std::max(e, 152);
}

double ComputeMagnitudes(const float* spectrum, int binCount, float* mag) {
  HWY_DYNAMIC_DISPATCH(Powers)(spectrum, binCount, mag);
  double sum = 0.0;
  for (int j = 0; j < binCount; ++j) sum += mag[j];  // the powers, in bin order
  HWY_DYNAMIC_DISPATCH(SquareRoots)(mag, binCount);
  return std::max(0.2 * std::sqrt(sum / binCount), 0.01);
}

void ComputeBands(const float* mag, double floor, double* bands) {
  for (int k = 0; k < kBandCount; ++k) {
    const double a = std::max(double(mag[kFirstBandBin + 2 * k]), floor);
    const double b = std::max(double(mag[kFirstBandBin + 1 + 2 * k]), floor);
    bands[k] = 0.5 * std::log(a * b);
  }
}

void ComputeFrameFeatures(const float* spectrum, int binCount, float* mag, double* floor,
                          double* bands) {
  *floor = ComputeMagnitudes(spectrum, binCount, mag);
  ComputeBands(mag, *floor, bands);
}

}  // namespace brek::zomelo
#endif  // HWY_ONCE
