#include "analysis/spectrum_transform.h"

#include <cmath>
#include <map>
#include <mutex>

// The window and the split step are compiled once per instruction set and chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "analysis/spectrum_transform.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace brek::zomelo::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// out[i] = frame[i] x window[i], single-precision products.
void ApplyWindow(const float* frame, const float* window, float* out, int n) {
  const hn::ScalableTag<float> df;
  const int lanes = int(hn::Lanes(df));
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(hn::Mul(hn::LoadU(df, frame + i), hn::LoadU(df, window + i)), df, out + i);
  }
  for (; i < n; ++i) out[i] = frame[i] * window[i];
}

// Bins first .. end-1 of the real signal's spectrum from the half-length spectrum z (h complex
// values), for 1 <= first and end <= h, by the split step of SplitBin below with the same float
// operations in every lane. Returns the first bin not done (fewer than a vector remain).
int SplitBins(const float* z, int half, const float* twiddleRe, const float* twiddleIm, int first,
              int end, float* spectrum) {
  const hn::ScalableTag<float> df;
  const int lanes = int(hn::Lanes(df));
  const auto oneHalf = hn::Set(df, 0.5f);
  int k = first;
  for (; k + lanes <= end; k += lanes) {
    hn::Vec<decltype(df)> aRe, aIm, bRe, bIm;
    hn::LoadInterleaved2(df, z + 2 * k, aRe, aIm);                       // Z[k + i]
    hn::LoadInterleaved2(df, z + 2 * (half - k - lanes + 1), bRe, bIm);  // reversed Z[h - k - i]
    bRe = hn::Reverse(df, bRe);
    bIm = hn::Reverse(df, bIm);
    const auto wRe = hn::LoadU(df, twiddleRe + k), wIm = hn::LoadU(df, twiddleIm + k);
    const auto sumRe = hn::Add(aRe, bRe), sumIm = hn::Sub(aIm, bIm);
    const auto diffRe = hn::Sub(aRe, bRe), diffIm = hn::Add(aIm, bIm);
    const auto oddRe = hn::Add(hn::Mul(wRe, diffIm), hn::Mul(wIm, diffRe));
    const auto oddIm = hn::Sub(hn::Mul(wIm, diffIm), hn::Mul(wRe, diffRe));
    const auto re = hn::Mul(oneHalf, hn::Add(sumRe, oddRe));
    const auto im = hn::Mul(oneHalf, hn::Add(sumIm, oddIm));
    hn::StoreInterleaved2(re, im, df, spectrum + 2 * k);
  }
  return k;
}

}  // namespace brek::zomelo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace brek::zomelo {

namespace {

HWY_EXPORT(ApplyWindow);
HWY_EXPORT(SplitBins);

// Bin k of the spectrum of n real samples from the spectrum z of the n/2 complex values
// x[2m] + i x[2m+1]; see SpectrumTransform below.
void SplitBin(const fftwf_complex* z, int n, const float* twiddleRe, const float* twiddleIm, int k,
              float* bin) {
  const int half = n / 2;
  const int lower = k <= half ? k : n - k;  // the upper bins mirror the lower
  const fftwf_complex& a = z[lower & (half - 1)];
  const fftwf_complex& b = z[(half - lower) & (half - 1)];  // conjugated below
  const float sumRe = a[0] + b[0], sumIm = a[1] - b[1];     // Z[k] + conj Z[h-k]
  const float diffRe = a[0] - b[0], diffIm = a[1] + b[1];   // Z[k] - conj Z[h-k]
  float wRe = -1.0f, wIm = 0.0f;                            // e^(-i pi) at k = h
  if (lower < half) {
    wRe = twiddleRe[lower];
    wIm = twiddleIm[lower];
  }
  const float im = 0.5f * (sumIm + (wIm * diffIm - wRe * diffRe));
  bin[0] = 0.5f * (sumRe + (wRe * diffIm + wIm * diffRe));
  bin[1] = k <= half ? im : -im;
}

// FFTW's planner is not thread-safe, so plans are made once per size and shared; each object
// executes it on its own aligned buffers. The plan is estimated, not measured: measuring costs
// a hundred milliseconds in every process and, as timings vary, may pick a different algorithm
// from one run to the next, whose results differ in the last bit. An estimated plan is the
// same for every run on a given machine; it runs about 0.1 us slower per transform than the
// best measured one, which a track of any length does not make up for.
fftwf_plan SharedPlan(int n) {
  static std::mutex lock;
  static std::map<int, fftwf_plan> plans;
  std::lock_guard<std::mutex> guard(lock);
  auto it = plans.find(n);
  if (it != plans.end()) return it->second;
  fftwf_complex* in = fftwf_alloc_complex(size_t(n));
  fftwf_complex* out = fftwf_alloc_complex(size_t(n));
  fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_free(in);
  fftwf_free(out);
  plans[n] = plan;
  return plan;
}

}  // namespace

// The spectrum of n real samples comes from one complex FFT of n/2 points, z[m] = x[2m] +
// i x[2m+1], which costs half of a complex FFT of n points (FFTW's own real-input transform is
// no faster than the complex one at this size). With Z its spectrum and h = n/2, the spectra of
// the even and odd samples are E[k] = (Z[k] + conj Z[h-k]) / 2 and O[k] = (Z[k] - conj Z[h-k])
// / 2i, and X[k] = E[k] + e^(-2 pi i k / n) O[k] for k <= h; the upper bins mirror the lower,
// X[n-k] = conj X[k].
SpectrumTransform::SpectrumTransform(int n) : size_(n) {
  int k = 0;
  while (k < 32 && (1LL << k) < n) ++k;
  log2Size_ = k;
  const int half = n / 2;
  setup_ = SharedPlan(half);
  input_ = hwy::AllocateAligned<float>(size_t(n));
  output_ = hwy::AllocateAligned<float>(size_t(n));
  twiddleRe_ = hwy::AllocateAligned<float>(size_t(half));
  twiddleIm_ = hwy::AllocateAligned<float>(size_t(half));
  for (int j = 0; j < half; ++j) {
    const double angle = -2.0 * M_PI * double(j) / double(n);
    twiddleRe_[size_t(j)] = float(std::cos(angle));
    twiddleIm_[size_t(j)] = float(std::sin(angle));
  }
}

void SpectrumTransform::transform(const float* frame, float* spectrum, int bins) {
  if (!window_) {
    // The periodic Hann window: denominator n, so w[n/2] is 1 and w[i] = w[n - i].
    window_ = hwy::AllocateAligned<float>(size_t(size_));
    for (int i = 0; i < size_; ++i) {
      window_[size_t(i)] = float(0.5 + (-0.5) * std::cos(double(i) * 2.0 * M_PI / double(size_)));
    }
  }
  HWY_DYNAMIC_DISPATCH(ApplyWindow)(frame, window_.get(), input_.get(), size_);
  auto* z = reinterpret_cast<fftwf_complex*>(output_.get());
  fftwf_execute_dft(setup_, reinterpret_cast<fftwf_complex*>(input_.get()), z);

  // Bin 0 and the bins from the end of the vector loop on (the mirrored ones included) one by
  // one, the bins between a vector at a time.
  const int half = size_ / 2;
  const float* re = twiddleRe_.get();
  const float* im = twiddleIm_.get();
  int k = HWY_DYNAMIC_DISPATCH(SplitBins)(output_.get(), half, re, im, 1, bins < half ? bins : half,
                                          spectrum);
  if (bins > 0) SplitBin(z, size_, re, im, 0, spectrum);
  for (; k < bins; ++k) SplitBin(z, size_, re, im, k, spectrum + 2 * k);
}

}  // namespace brek::zomelo
#endif  // HWY_ONCE
