// Any bytes as an audio file through the decoder and the fingerprint analysis: no crash, no
// hang, no read out of bounds; a stream that opens has a rate and a length, and a read that
// fails keeps failing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/event_detection.h"
#include "audio/decoder_library.h"
#include "audio/simple_sound_file.h"

namespace {

// At most this many hops (46 s of audio) a run: a fuzzed length may claim hours.
constexpr int kMaxHops = 2000;

int CountHops(void* hops) { return ++*static_cast<int*>(hops) > kMaxHops ? 1 : 0; }

int IgnoreEvent(void*, int, const unsigned char*, const double*, int) { return 0; }

}  // namespace

// FFTW keeps its planner's state and the shared plans for the whole process (as the tests'
// leak suppressions say).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfftw3f.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brek::EnterDecoderLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  // One memory file for the whole run, refilled for each input and opened by its path, as the
  // engine opens a track.
  static const int fd = memfd_create("decoder-fuzz", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) abort();
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  brek::SimpleSoundFile_QT stream(path);
  if (stream.moreData == 0) return 0;
  if (!(stream.rate > 0) || stream.length() <= 0) abort();
  int hops = 0;
  if (stream.rate == 44100.0) {
    brek::zomelo::AnalysisOptions options{0, CountHops, &hops};
    brek::zomelo::analyzeStream(stream, nullptr, IgnoreEvent, &options);
    return 0;
  }
  // Any other rate is refused by the analysis: read the stream directly.
  std::vector<float> out(1024);
  while (stream.moreData && CountHops(&hops) == 0) {
    if (int status = stream.read(1024, out.data())) {
      if (stream.read(1024, out.data()) != status) abort();
      break;
    }
  }
  return 0;
}
