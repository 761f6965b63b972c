// Preloaded (LD_PRELOAD) into the engine by the crash tests, never linked into a program: while
// reading the packets of the file whose name ends with $HARKWELL_TEST_CRASH_FILE the process
// crashes, as it would on a fault inside a decoding library, or with $HARKWELL_TEST_FAULT
// "stall" it stops there, so that a test can kill it in the middle of the track.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>

int av_read_frame(AVFormatContext* format, AVPacket* packet) {
  using ReadFrame = int (*)(AVFormatContext*, AVPacket*);
  static const ReadFrame real = reinterpret_cast<ReadFrame>(dlsym(RTLD_NEXT, "av_read_frame"));
  static std::atomic<int> packets{0};
  const char* name = getenv("HARKWELL_TEST_CRASH_FILE");
  if (name != nullptr && format->url != nullptr) {
    const size_t length = strlen(format->url), suffix = strlen(name);
    // Some way into the track, so the analysis is well under way.
    if (length >= suffix && strcmp(format->url + length - suffix, name) == 0 && ++packets > 200) {
      const char* fault = getenv("HARKWELL_TEST_FAULT");
      if (fault != nullptr && strcmp(fault, "stall") == 0) {
        for (;;) pause();
      }
      raise(SIGSEGV);
    }
  }
  return real(format, packet);
}
}
