// A sound stream over mono samples already in memory, which it borrows: what a clip read once
// is analysed from several times.
#pragma once

#include <cstddef>

#include "audio/simple_sound_stream.h"

namespace brek {

class SampleSpanStream : public SimpleSoundStream {
 public:
  // `samples` must outlive the stream.
  SampleSpanStream(const float* samples, size_t count, double sampleRate)
      : samples_(samples), count_(count) {
    rate = sampleRate;
    moreData = count > 0 ? 1 : 0;
  }
  int read(int frames, float* out) override {
    if (frames < 1) return -1;
    for (int i = 0; i < frames; ++i) {
      const size_t at = size_t(position) + size_t(i);
      out[i] = at < count_ ? samples_[at] : 0.0f;
    }
    position += frames;
    if (size_t(position) >= count_) moreData = 0;
    return 0;
  }
  int length() override { return count_ < 2147483647u ? int(count_) : 2147483647; }

 private:
  const float* samples_;
  size_t count_;
};

}  // namespace brek
