#include "analysis/band_history.h"

// The update is compiled once per instruction set and chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "analysis/band_history.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace brek::zomelo::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// sums[k] = float(sums[k] + (bands[k] - oldest[k])) in double, then oldest[k] = float(bands[k]),
// for the 64 bands (a multiple of every vector length).
void UpdateSums(const double* bands, float* oldest, float* sums) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  for (size_t k = 0; k < size_t(kBandCount); k += hn::Lanes(dd)) {
    const auto band = hn::LoadU(dd, bands + k);
    const auto change = hn::Sub(band, hn::PromoteTo(dd, hn::LoadU(df, oldest + k)));
    const auto sum = hn::Add(hn::PromoteTo(dd, hn::LoadU(df, sums + k)), change);
    hn::StoreU(hn::DemoteTo(df, sum), df, sums + k);
    hn::StoreU(hn::DemoteTo(df, band), df, oldest + k);
  }
}

}  // namespace brek::zomelo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace brek::zomelo {

HWY_EXPORT(UpdateSums);

void BandHistory::Add(const double* bands) {
  HWY_DYNAMIC_DISPATCH(UpdateSums)(bands, ring_[next_], runningSum_);
  next_ = (next_ + 1) % kFrames;
}

void BandHistory::Fill(const double* bands) {
  for (int k = 0; k < kBandCount; ++k) {
    const float value = float(bands[k]);
    for (auto& row : ring_) row[k] = value;
    runningSum_[k] = float(double(value) * kFrames);
  }
}

}  // namespace brek::zomelo
#endif  // HWY_ONCE
