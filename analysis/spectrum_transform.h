// The windowed spectrum of one analysis frame.
#pragma once

#include <fftw3.h>
#include <hwy/aligned_allocator.h>

namespace brek::zomelo {

// A Hann-windowed, unscaled forward FFT of n real samples (a power of two, at least 2).
// transform() writes the spectrum as interleaved floats: element 2k the real and 2k+1 the
// imaginary part of bin k. The plan is made once per process and size; the object allocates
// nothing per frame. Its buffers are aligned to whole cache lines, which the widest vectors
// need to load and store at full speed.
class SpectrumTransform {
 public:
  explicit SpectrumTransform(int n);
  SpectrumTransform(const SpectrumTransform&) = delete;
  SpectrumTransform& operator=(const SpectrumTransform&) = delete;

  // The full spectrum, bins 0 .. n-1 (2n floats).
  void transform(const float* frame, float* spectrum) { transform(frame, spectrum, size_); }
  // Bins 0 .. bins-1 only (2 x bins floats), for callers that use the lower bins.
  void transform(const float* frame, float* spectrum, int bins);

  int size() const { return size_; }
  int log2Size() const { return log2Size_; }
  const float* window() const { return window_.get(); }  // null until the first transform

 private:
  using Floats = hwy::AlignedFreeUniquePtr<float[]>;
  int size_;
  Floats window_;
  fftwf_plan setup_;  // a complex FFT of n/2 points
  Floats input_;      // the windowed frame: even samples as real, odd as imaginary parts
  Floats output_;     // the half-length spectrum of input_, interleaved
  Floats twiddleRe_;  // e^(-2 pi i k / n) for k < n/2: real parts
  Floats twiddleIm_;  // and imaginary parts
  int log2Size_;
};

}  // namespace brek::zomelo
