// Live sound coming in: what a listener reads, whatever records it.
#pragma once

#include <string>

namespace brek {

class SoundCapture {
 public:
  virtual ~SoundCapture() = default;

  // Blocks until `frames` mono float samples at rate() are in `out`: 0, or -1 with `problem`
  // saying in plain words why the recording stopped.
  virtual int Read(float* out, int frames, std::string* problem) = 0;
  virtual double rate() const = 0;
};

}  // namespace brek
