// Any bytes as the engine's status file: no crash, and a status that is read is one the
// writer could have written (its text terminated, its pid and times in range).
#include <cstdlib>
#include <cstring>

#include "toolkit/engine_status.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  brek::EngineStatus status;
  if (brek::ParseEngineStatus(reinterpret_cast<const char*>(data), size, &status) != 0) return 0;
  if (status.pid <= 0 || status.started < 0 || status.changed < 0 ||
      strnlen(status.folder, sizeof status.folder) == sizeof status.folder ||
      strnlen(status.artist, sizeof status.artist) == sizeof status.artist ||
      strnlen(status.title, sizeof status.title) == sizeof status.title ||
      strnlen(status.reason, sizeof status.reason) == sizeof status.reason ||
      brek::EnginePhaseName(status.phase)[0] == '\0') {
    abort();
  }
  // What was read formats and reads back the same.
  const std::string text = brek::FormatEngineStatus(status);
  brek::EngineStatus again;
  if (brek::ParseEngineStatus(text.data(), text.size(), &again) != 0 || again.pid != status.pid ||
      strcmp(again.folder, status.folder) != 0) {
    abort();
  }
  return 0;
}
