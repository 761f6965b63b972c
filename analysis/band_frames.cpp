/*
 * Slides one frame along the buffer a hop at a time, reads each new hop into the frame's second
 * half, then transforms the frame and derives its magnitudes, floor and band values.
 */
#include "analysis/band_frames.h"

#include <cstring>

namespace brek::zomelo {

BandFrames::BandFrames()
    : transform_(kFrameSize),
      binCount_(BinCount(kAnalysisRate)),
      state_(std::make_unique<State>()),
      mag_(std::make_unique<float[]>(size_t(binCount_))) {}

int BandFrames::Next(brek::SimpleSoundStream& stream) {
  State& s = *state_;
  if (frameIndex_ >= 0) {
    s.frame += kHopSize;
    // The first call skips the slide, so frame 0 is 1024 zeros followed by the first hop.
    if (s.frame + kFrameSize > std::end(s.samples)) {
      std::memcpy(s.samples, s.frame, sizeof(float) * kHopSize);
      s.frame = s.samples;
    }
  }
  if (int status = stream.read(kHopSize, s.frame + kHopSize)) return status;
  ++frameIndex_;
  transform_.transform(s.frame, s.spectrum, binCount_);
  ComputeFrameFeatures(s.spectrum, binCount_, mag_.get(), &floor_, s.bands);
  return 0;
}

}  // namespace brek::zomelo
