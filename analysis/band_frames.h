// The front end of the fingerprint: a 44.1 kHz stream read in hops of 1024 samples into
// overlapping 2048-sample frames, and for each frame its magnitudes and its 64 log-band values.
// Event detection (event_detection.h) and the dense query of a clip (query/) both read frames
// through it, so both see the same numbers to the last bit.
#pragma once

#include <iterator>
#include <memory>

#include "analysis/frame_features.h"
#include "analysis/spectrum_transform.h"
#include "audio/simple_sound_stream.h"

namespace brek::zomelo {

constexpr int kHopSize = 1024;
constexpr int kFrameSize = 2048;
constexpr double kAnalysisRate = 44100.0;

class BandFrames {
 public:
  // At kAnalysisRate only; binCount() magnitudes a frame.
  BandFrames();
  BandFrames(const BandFrames&) = delete;
  BandFrames& operator=(const BandFrames&) = delete;

  // Reads the next hop of `stream` and computes frame frameIndex() + 1: 0, or the read's status
  // (the frame is then not computed). Frame i holds samples 1024(i - 1) .. 1024(i + 1) - 1, with
  // zeros before the start.
  int Next(brek::SimpleSoundStream& stream);

  int frameIndex() const { return frameIndex_; }
  int binCount() const { return binCount_; }
  const float* magnitudes() const { return mag_.get(); }
  const double* bands() const { return state_->bands; }  // unrounded

 private:
  struct State {
    // The frame slides along a longer buffer a hop at a time, and its first half moves back to
    // the start only when it reaches the end: one copy of 1024 samples per 15 hops.
    alignas(64) float samples[kFrameSize + 14 * kHopSize] = {};
    float* frame = samples;
    float spectrum[2 * kFrameSize];  // bins 0 .. binCount-1 used
    double bands[kBandCount];
  };
  SpectrumTransform transform_;
  int binCount_;
  std::unique_ptr<State> state_;
  std::unique_ptr<float[]> mag_;
  double floor_ = 0.0;
  int frameIndex_ = -1;
};

}  // namespace brek::zomelo
