// The engine's status file: what the running engine is doing, for the preferences window and
// `harkwell-inspect status`. The engine replaces the file as its run goes on; readers take it
// as untrusted input.
//
// The file is "engine-status.json" in the runtime folder (platform/runtime_dir.h), one object:
//   {"pid": 1234, "phase": "fingerprinting", "folder": "/home/u/Music",
//    "counts": {"filesSeen": 0, "audioFiles": 0, "asked": 0, "wanted": 0, "fingerprinted": 0,
//               "known": 0, "passedOver": 0},
//    "track": {"artist": "A", "title": "T"},              only while fingerprinting a known track
//    "started": 1765548000, "changed": 1765548123,
//    "reason": "the analysis server could not be reached"}   only when stopped
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace brek {

enum class EnginePhase {
  kWaiting,         // "waiting": until the user leaves the computer alone
  kLookingUp,       // "looking-up": finding the analysis server
  kScanning,        // "scanning": walking the music folder
  kAsking,          // "asking": asking the server which tracks it wants
  kFingerprinting,  // "fingerprinting": analysing and uploading a wanted track
  kDone,            // "done": the run ended in order
  kStopped,         // "stopped": the run was stopped; the reason says why
};

// The phase's name in the file.
const char* EnginePhaseName(EnginePhase phase);
// Done or stopped: the run is over.
bool IsFinalPhase(EnginePhase phase);

struct EngineCounts {
  uint64_t filesSeen = 0;      // files the walk returned
  uint64_t audioFiles = 0;     // of those, the ones with an audio file name
  uint64_t asked = 0;          // track IDs sent to the server
  uint64_t wanted = 0;         // of those, the ones it wanted
  uint64_t fingerprinted = 0;  // records uploaded
  uint64_t known = 0;          // asked but not wanted, plus those already in the cache
  uint64_t passedOver = 0;     // wanted tracks skipped or failed
};

// Text is NUL-terminated UTF-8; bytes that are not UTF-8 are written as U+FFFD, and text read
// that is longer than its field is cut there, never inside a character.
struct EngineStatus {
  pid_t pid = 0;
  EnginePhase phase = EnginePhase::kWaiting;
  char folder[1024] = "";
  EngineCounts counts;
  char artist[256] = "";  // the current track, while fingerprinting
  char title[256] = "";
  int64_t started = 0;    // Unix seconds: the run's start
  int64_t changed = 0;    // Unix seconds: the last change
  char reason[256] = "";  // when stopped, in plain words: "stopped by you"
};

// A longer file is not a status.
inline constexpr size_t kEngineStatusMaxBytes = 16384;

// The status file's path; 0, or an errno value when there is no runtime folder to hold it.
int EngineStatusPath(char* buffer, size_t size);

// The file's text for `status`: one JSON object on one line.
std::string FormatEngineStatus(const EngineStatus& status);
// Reads a status file's `length` bytes into `*status`: 0, or -1 when they are not one whole,
// well-formed status (`*status` is then undefined). Never throws.
int ParseEngineStatus(const char* text, size_t length, EngineStatus* status);

// Replaces the status file with `status` atomically (a temporary file in the same folder,
// renamed over it): 0, or an errno value (-1 when the text could not be formed). Never throws,
// and waits for nothing but the local file system.
int WriteEngineStatus(const EngineStatus& status);
// Reads the status file: 0, or -1 when there is no whole, well-formed status (missing, not a
// regular file, larger than kEngineStatusMaxBytes, truncated, malformed).
int ReadEngineStatus(EngineStatus* status);

// Whether `status` tells the present: its run is over, or it was written by `runningEngine`
// (RunningEnginePid, 0 for none). A status whose engine went away mid-run is stale.
bool IsCurrentEngineStatus(const EngineStatus& status, pid_t runningEngine);

// Publishes the engine's status as its run goes on, writing the file at most four times a
// second: a status whose phase, folder, track, reason or start changed is written at once; one
// whose counts alone changed is held back until 250 ms have passed since the last write (a
// change held back goes out with the next status published); an unchanged one is not written.
// Stamps the pid and the time of the change. One thread at a time (the engine's worker).
class EngineStatusPublisher {
 public:
  static constexpr int64_t kIntervalMs = 250;

  // 1 when written, 0 when held back, else the failed write's status (to be ignored).
  int Publish(const EngineStatus& status);
  // The same at `nowMs` on a monotonic clock (tests).
  int Publish(const EngineStatus& status, int64_t nowMs);

 private:
  bool written_ = false;
  int64_t writtenAtMs_ = 0;
  EngineStatus last_;
};

}  // namespace brek
