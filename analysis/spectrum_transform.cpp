#include "analysis/spectrum_transform.h"

#include <cmath>
#include <map>
#include <mutex>

namespace brek::zomelo {

namespace {

// FFTW's planner is not thread-safe, so plans are made once per size and shared; each object
// executes it on its own aligned buffers. The plan is estimated, not measured: measuring costs
// a hundred milliseconds in every process and, as timings vary, may pick a different algorithm
// from one run to the next, whose results differ in the last bit. An estimated plan is the
// same for every run on a given machine, and runs as fast here.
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
  input_ = fftwf_alloc_complex(size_t(half));
  output_ = fftwf_alloc_complex(size_t(half));
  twiddles_ = fftwf_alloc_real(size_t(2 * half));
  for (int j = 0; j < half; ++j) {
    const double angle = -2.0 * M_PI * double(j) / double(n);
    twiddles_[2 * j] = float(std::cos(angle));
    twiddles_[2 * j + 1] = float(std::sin(angle));
  }
}

SpectrumTransform::~SpectrumTransform() {
  fftwf_free(input_);
  fftwf_free(output_);
  fftwf_free(twiddles_);
  delete[] window_;
}

void SpectrumTransform::transform(const float* frame, float* spectrum, int bins) {
  if (window_ == nullptr) {
    // The periodic Hann window: denominator n, so w[n/2] is 1 and w[i] = w[n - i].
    window_ = new float[size_t(size_)];
    for (int i = 0; i < size_; ++i) {
      window_[i] = float(0.5 + (-0.5) * std::cos(double(i) * 2.0 * M_PI / double(size_)));
    }
  }
  float* windowed = input_[0];
  for (int i = 0; i < size_; ++i) windowed[i] = frame[i] * window_[i];
  fftwf_execute_dft(setup_, input_, output_);

  const int half = size_ / 2;
  for (int k = 0; k < bins; ++k) {
    const int lower = k <= half ? k : size_ - k;  // the upper bins mirror the lower
    const fftwf_complex& a = output_[lower & (half - 1)];
    const fftwf_complex& b = output_[(half - lower) & (half - 1)];  // conjugated below
    const float sumRe = a[0] + b[0], sumIm = a[1] - b[1];      // Z[k] + conj Z[h-k]
    const float diffRe = a[0] - b[0], diffIm = a[1] + b[1];    // Z[k] - conj Z[h-k]
    float wRe = -1.0f, wIm = 0.0f;  // e^(-i pi) at k = h
    if (lower < half) {
      wRe = twiddles_[2 * lower];
      wIm = twiddles_[2 * lower + 1];
    }
    const float re = 0.5f * (sumRe + (wRe * diffIm + wIm * diffRe));
    const float im = 0.5f * (sumIm + (wIm * diffIm - wRe * diffRe));
    spectrum[2 * k] = re;
    spectrum[2 * k + 1] = k <= half ? im : -im;
  }
}

}  // namespace brek::zomelo
