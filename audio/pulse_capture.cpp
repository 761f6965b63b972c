/*
 * Records from the sound server through libpulse-simple as mono native-endian floats at kRate.
 * Open connects once and turns the server's error code into a CaptureFailure with a message in
 * plain words. Read then fills blocks of samples, naming the source remembered by Open when it
 * fails. The destructor frees the stream.
 */
#include "audio/pulse_capture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <climits>
#include <cstdint>

namespace brek {

namespace {

// Fragments of 50 ms: a listener sees the level move and a cancel taken soon.
constexpr uint32_t kFragmentBytes = uint32_t(PulseCapture::kRate / 20) * sizeof(float);

// An empty name stands for the server's default source, as it does in Open.
std::string Named(const std::string& source) {
  return source.empty() ? "the default sound input" : "the sound input '" + source + "'";
}

}  // namespace

PulseCapture::~PulseCapture() {
  if (stream_ != nullptr) pa_simple_free(stream_);
}

int PulseCapture::Open(const std::string& source, CaptureFailure* failure, std::string* problem) {
  *failure = CaptureFailure::kNone;
  if (stream_ != nullptr) {
    *failure = CaptureFailure::kOther;
    *problem = "already recording";
    return -1;
  }
  // Kept so that a later failure in Read names the same source.
  source_ = source;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = uint32_t(kRate);
  spec.channels = 1;
  pa_buffer_attr buffer{};
  buffer.maxlength = UINT32_MAX;  // the server's default: many seconds, while a query is asked
  buffer.tlength = UINT32_MAX;
  buffer.prebuf = UINT32_MAX;
  buffer.minreq = UINT32_MAX;
  // Only the fragment size is asked for: 44100 / 20 = 2205 samples of 4 bytes, 8820 bytes.
  buffer.fragsize = kFragmentBytes;
  int error = 0;
  // A null server means the one the environment names; a null device means the default source.
  stream_ = pa_simple_new(nullptr, "Harkwell", PA_STREAM_RECORD,
                          source.empty() ? nullptr : source.c_str(), "Identify a song", &spec,
                          nullptr, &buffer, &error);
  if (stream_ != nullptr) return 0;
  // Errors of reaching the server share one failure kind; any code not listed keeps the server's
  // own text.
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
      *failure = CaptureFailure::kNoSoundServer;
      *problem = "no sound server is running (PulseAudio or PipeWire)";
      break;
    case PA_ERR_NOENTITY:
      *failure = CaptureFailure::kNoSource;
      *problem = source.empty() ? "there is no sound input to record from"
                                : "there is no sound input named '" + source + "'";
      break;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      *failure = CaptureFailure::kPermissionRefused;
      *problem = "the sound server refused to let this program record";
      break;
    default:
      *failure = CaptureFailure::kOther;
      *problem = "cannot record from " + Named(source) + ": " + pa_strerror(error);
      break;
  }
  return -1;
}

int PulseCapture::Read(float* out, int frames, std::string* problem) {
  if (stream_ == nullptr || frames < 1) {
    *problem = "not recording";
    return -1;
  }
  int error = 0;
  // The byte count is frames x 4, as each mono frame is one float; the call blocks until all of it
  // has come.
  if (pa_simple_read(stream_, out, size_t(frames) * sizeof(float), &error) < 0) {
    *problem = "recording from " + Named(source_) + " stopped: " + pa_strerror(error);
    return -1;
  }
  return 0;
}

}  // namespace brek
