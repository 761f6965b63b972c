// Recording from a PulseAudio source (PipeWire serves the same protocol to applications), with
// libpulse-simple: mono float samples at 44.1 kHz, mixed down and resampled by the sound server.
#pragma once

#include <string>

#include "audio/sound_capture.h"

struct pa_simple;

namespace brek {

// Why a recording could not be opened.
enum class CaptureFailure {
  kNone,
  kNoSoundServer,     // no server answered at the address the environment names
  kNoSource,          // no such source, or no input device at all
  kPermissionRefused, // the server refused this client
  kOther,
};

class PulseCapture : public SoundCapture {
 public:
  static constexpr double kRate = 44100.0;

  PulseCapture() = default;
  ~PulseCapture() override;
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Starts recording from the source named `source` (empty: the server's default source). 0,
  // or -1 with the kind of failure and `problem` in plain words. Once only.
  int Open(const std::string& source, CaptureFailure* failure, std::string* problem);

  int Read(float* out, int frames, std::string* problem) override;
  double rate() const override { return kRate; }

 private:
  pa_simple* stream_ = nullptr;
  std::string source_;
};

}  // namespace brek
