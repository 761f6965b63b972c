/*
 * Reads and writes the engine's status file as one JSON object. FormatEngineStatus and Parse
 * convert between EngineStatus and that object. Both use kPhaseNames and kCountFields, so names
 * and key order agree in both directions. WriteEngineStatus writes a temporary file for each
 * process and renames it over the path. ReadEngineStatus opens the file without blocking or
 * following links, caps its size and passes the bytes to ParseEngineStatus. EngineStatusPublisher
 * compares each status with the last one written and decides whether to write it now, later or not
 * at all.
 */
#include "toolkit/engine_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/runtime_dir.h"

namespace brek {

namespace {

using Json = nlohmann::ordered_json;

// Indexed by EnginePhase's numeric value, so this order must match the enum's. EnginePhaseName and
// Parse both rely on it.
constexpr const char* kPhaseNames[] = {"waiting",        "looking-up", "scanning", "asking",
                                       "fingerprinting", "done",       "stopped"};
// Appended directly to the runtime folder path, hence the leading slash.
constexpr const char* kFileName = "/engine-status.json";

// The counts' keys, in the file's order.
struct CountField {
  const char* key;
  // A pointer to member, so one table drives formatting, parsing and comparing of all seven
  // counts.
  uint64_t EngineCounts::*field;
};
constexpr CountField kCountFields[] = {
    {"filesSeen", &EngineCounts::filesSeen},   {"audioFiles", &EngineCounts::audioFiles},
    {"asked", &EngineCounts::asked},           {"wanted", &EngineCounts::wanted},
    {"fingerprinted", &EngineCounts::fingerprinted}, {"known", &EngineCounts::known},
    {"passedOver", &EngineCounts::passedOver},
};

// Copies JSON text (valid UTF-8) into `field`, cut to fit before a character that would not.
template <size_t N>
void CopyText(const std::string& text, char (&field)[N]) {
  // Takes the whole text when it fits with its terminator, otherwise N - 1 bytes.
  size_t n = text.size() < N ? text.size() : N - 1;
  // When cut, steps back over continuation bytes (10xxxxxx) so the cut falls before a character's
  // first byte. For example, with N = 4 and text "ab", a two-byte character, then "c": n starts at
  // 3, which is the character's second byte, so n becomes 2 and only "ab" is kept.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The text member `key` of `object` into `field`; false when it is there and not text.
template <size_t N>
bool OptionalText(const Json& object, const char* key, char (&field)[N]) {
  // Cleared first, so an absent key leaves an empty string rather than older contents.
  field[0] = '\0';
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  CopyText(it->get_ref<const std::string&>(), field);
  return true;
}

// A whole number from 0 to `max`.
bool Count(const Json& object, const char* key, uint64_t max, uint64_t* value) {
  const auto it = object.find(key);
  // Only JSON integers read as unsigned pass; a negative or fractional number, or any other type,
  // fails.
  if (it == object.end() || !it->is_number_unsigned()) return false;
  *value = it->get<uint64_t>();
  // *value is written even when the range check fails; callers then drop the whole status.
  return *value <= max;
}

bool Parse(const Json& file, EngineStatus* status) {
  if (!file.is_object()) return false;
  uint64_t pid = 0, started = 0, changed = 0;
  // The pid must fit an int and must not be 0, and the times must fit int64_t, so the casts below
  // cannot overflow.
  if (!Count(file, "pid", INT_MAX, &pid) || pid == 0 ||
      !Count(file, "started", INT64_MAX, &started) ||
      !Count(file, "changed", INT64_MAX, &changed)) {
    return false;
  }
  status->pid = static_cast<pid_t>(pid);
  status->started = static_cast<int64_t>(started);
  status->changed = static_cast<int64_t>(changed);

  const auto phase = file.find("phase");
  if (phase == file.end() || !phase->is_string()) return false;
  bool known = false;
  // The name is compared with every phase name; a string matching none, such as "Done" with a
  // capital, rejects the file.
  for (size_t i = 0; i < std::size(kPhaseNames); ++i) {
    if (*phase == kPhaseNames[i]) {
      status->phase = static_cast<EnginePhase>(i);
      known = true;
    }
  }
  if (!known) return false;

  const auto folder = file.find("folder");
  if (folder == file.end() || !folder->is_string()) return false;
  CopyText(folder->get_ref<const std::string&>(), status->folder);

  const auto counts = file.find("counts");
  if (counts == file.end() || !counts->is_object()) return false;
  for (const CountField& count : kCountFields) {
    // All seven counts are required; one missing, or one that is not an unsigned integer, rejects
    // the file.
    if (!Count(*counts, count.key, UINT64_MAX, &(status->counts.*count.field))) return false;
  }

  // Cleared first, so a file without a track leaves both fields empty.
  status->artist[0] = status->title[0] = '\0';
  const auto track = file.find("track");
  // track is optional, but when present it must be an object whose artist and title, if given, are
  // text.
  if (track != file.end() && (!track->is_object() || !OptionalText(*track, "artist", status->artist) ||
                              !OptionalText(*track, "title", status->title))) {
    return false;
  }
  // reason is optional; OptionalText also clears status->reason when it is absent.
  return OptionalText(file, "reason", status->reason);
}

// A steady clock, so the publisher's 250 ms spacing is not upset when the wall clock changes.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SameText(const char* a, const char* b) { return strcmp(a, b) == 0; }

bool SameCounts(const EngineCounts& a, const EngineCounts& b) {
  for (const CountField& count : kCountFields) {
    if (a.*count.field != b.*count.field) return false;
  }
  return true;
}

}  // namespace

const char* EnginePhaseName(EnginePhase phase) {
  const auto i = static_cast<size_t>(phase);
  // A value outside the table gives an empty name instead of reading past the array.
  return i < std::size(kPhaseNames) ? kPhaseNames[i] : "";
}

bool IsFinalPhase(EnginePhase phase) {
  return phase == EnginePhase::kDone || phase == EnginePhase::kStopped;
}

int EngineStatusPath(char* buffer, size_t size) {
  if (int error = platform::RuntimeDirectory(buffer, size)) return error;
  const size_t used = strlen(buffer);
  // Leaves room for the terminator: the folder path plus the file name must be shorter than size.
  if (used + strlen(kFileName) >= size) return ENAMETOOLONG;
  memcpy(buffer + used, kFileName, strlen(kFileName) + 1);
  return 0;
}

std::string FormatEngineStatus(const EngineStatus& status) {
  // ordered_json keeps insertion order, so the members come out in the order they are assigned
  // below.
  Json file;
  file["pid"] = static_cast<int64_t>(status.pid);
  file["phase"] = EnginePhaseName(status.phase);
  file["folder"] = status.folder;
  Json counts;
  for (const CountField& count : kCountFields) counts[count.key] = status.counts.*count.field;
  file["counts"] = counts;
  // The track once it is known.
  if (status.phase == EnginePhase::kFingerprinting && (status.artist[0] || status.title[0])) {
    file["track"] = Json{{"artist", status.artist}, {"title", status.title}};
  }
  file["started"] = status.started;
  file["changed"] = status.changed;
  // reason is written only in the stopped phase, while Parse accepts it in any phase.
  if (status.phase == EnginePhase::kStopped) file["reason"] = status.reason;
  // Compact output on one line; the replace handler writes bytes that are not UTF-8 as U+FFFD
  // instead of throwing.
  return file.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int ParseEngineStatus(const char* text, size_t length, EngineStatus* status) {
  // The length is checked before parsing, so an oversized text is never parsed.
  if (text == nullptr || status == nullptr || length > kEngineStatusMaxBytes) return -1;
  try {
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    const Json file = Json::parse(text, text + length, nullptr, false);
    return !file.is_discarded() && Parse(file, status) ? 0 : -1;
  } catch (...) {
    return -1;  // out of memory
  }
}

int WriteEngineStatus(const EngineStatus& status) {
  char path[1024];
  if (int error = EngineStatusPath(path, sizeof path)) return error;
  std::string text;
  try {
    // Formatting allocates and can throw, so it is caught to keep this function from throwing.
    text = FormatEngineStatus(status) + "\n";
  } catch (...) {
    return -1;
  }
  char temporary[1100];
  // The pid in the name keeps writers in different processes from sharing one temporary file.
  // Being in the same folder lets rename replace the status file in one step.
  snprintf(temporary, sizeof temporary, "%s.%d.tmp", path, static_cast<int>(getpid()));
  // O_NOFOLLOW makes open fail when the temporary name is a symbolic link. O_TRUNC clears a
  // leftover file of the same name.
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  int error = 0;
  // Short writes continue from where they stopped and EINTR retries. A zero-byte write counts as
  // EIO so the loop cannot spin.
  while (done < text.size() && error == 0) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) error = errno;
    else if (n == 0) error = EIO;
  }
  // close can report a deferred write error, which is kept only when nothing failed before it.
  if (close(fd) != 0 && error == 0) error = errno;
  // Renamed only after a complete write, so readers see either the old file or the whole new one.
  if (error == 0 && rename(temporary, path) != 0) error = errno;
  // On any failure the temporary file is removed and the previous status file stays in place.
  if (error != 0) unlink(temporary);
  return error;
}

int ReadEngineStatus(EngineStatus* status) {
  char path[1024];
  if (status == nullptr || EngineStatusPath(path, sizeof path) != 0) return -1;
  // Non-blocking: whatever sits at the path, reading it never waits.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info {};
  // One byte more than the limit: a file that grew past the limit after fstat reads as
  // kEngineStatusMaxBytes + 1 bytes, which ParseEngineStatus refuses.
  char text[kEngineStatusMaxBytes + 1];
  size_t length = 0;
  // Only a regular file within the limit is read; a FIFO, device or directory at the path fails
  // here.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= kEngineStatusMaxBytes;
  // Reads until end of file or a full buffer, retrying on EINTR; with O_NONBLOCK a read error such
  // as EAGAIN ends it with failure.
  while (ok && length < sizeof text) {
    const ssize_t n = read(fd, text + length, sizeof text - length);
    if (n > 0) length += static_cast<size_t>(n);
    else if (n == 0) break;
    else if (errno != EINTR) ok = false;
  }
  close(fd);
  return ok ? ParseEngineStatus(text, length, status) : -1;
}

bool IsCurrentEngineStatus(const EngineStatus& status, pid_t runningEngine) {
  // A final status holds even after its engine exits. A mid-run status holds only when its pid is
  // the running engine's. With runningEngine 0, only final statuses pass.
  return IsFinalPhase(status.phase) || (runningEngine != 0 && status.pid == runningEngine);
}

int EngineStatusPublisher::Publish(const EngineStatus& status) {
  return Publish(status, MonotonicMs());
}

int EngineStatusPublisher::Publish(const EngineStatus& status, int64_t nowMs) {
  // news means something other than the counts differs from the last status written, or nothing
  // has been written yet. pid and changed are left out because Publish stamps them itself.
  const bool news = !written_ || status.phase != last_.phase || status.started != last_.started ||
                    !SameText(status.folder, last_.folder) ||
                    !SameText(status.artist, last_.artist) ||
                    !SameText(status.title, last_.title) || !SameText(status.reason, last_.reason);
  // Holds back a status when nothing changed, or when only the counts changed within kIntervalMs.
  // For example, with the last write at 1000 ms, new counts at 1100 give 100 < 250 and return 0.
  // The same counts published at 1300 give 300 and are written.
  if (!news && (SameCounts(status.counts, last_.counts) || nowMs - writtenAtMs_ < kIntervalMs)) {
    return 0;
  }
  EngineStatus stamped = status;
  // Stamped here so callers need not set pid or changed; last_ keeps the stamped copy.
  stamped.pid = getpid();
  stamped.changed = static_cast<int64_t>(time(nullptr));
  // On failure written_, writtenAtMs_ and last_ keep their old values, so the next call compares
  // with the last status actually written and writes again.
  if (int error = WriteEngineStatus(stamped)) return error;
  written_ = true;
  writtenAtMs_ = nowMs;
  last_ = stamped;
  return 1;
}

}  // namespace brek
