// A sound stream at another sample rate: mono floats pulled from a source stream and resampled
// with libswresample. At the source's own rate the samples pass through untouched.
#pragma once

#include <cstddef>
#include <vector>

#include "audio/simple_sound_stream.h"

struct SwrContext;

namespace brek {

// `source` must outlive the stream and is read only through it. A source without samples, or
// a resampler that cannot be set up, leaves moreData 0. One thread at a time.
class ResampledSoundStream : public SimpleSoundStream {
 public:
  ResampledSoundStream(SimpleSoundStream& source, double targetRate);
  ~ResampledSoundStream() override;
  ResampledSoundStream(const ResampledSoundStream&) = delete;
  ResampledSoundStream& operator=(const ResampledSoundStream&) = delete;

  // As SimpleSoundStream::read; a read error of the source is passed on.
  int read(int frames, float* out) override;
  // The source's length at the new rate.
  int length() override { return length_; }

 private:
  // Resamples more of the source into pending_: 0 or a status.
  int Refill();

  SimpleSoundStream& source_;
  SwrContext* resampler_ = nullptr;  // null when passing through
  int length_ = 0;
  bool flushed_ = false;  // the resampler has given out its last samples
  std::vector<float> pending_;  // resampled, not yet delivered, from pendingStart_
  size_t pendingStart_ = 0;
};

}  // namespace brek
