/*
 * Keeps an array of at most 16 entries in memory and mirrors it to disk in the HWIP format. Load
 * parses what an earlier engine left, with each entry marked not under way. Begin adds or revives
 * an entry and saves at once, while End only drops one. Save writes the whole array to a .new
 * file, renames it over the old one, then syncs the folder.
 */
#include "engine/tracks_in_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wire/message_format.h"

namespace brek::zomelo {

namespace {

constexpr uint8_t kMagic[4] = {'H', 'W', 'I', 'P'};
constexpr size_t kEntryHeadSize = 8 + 4 + 2;
// The largest file: 4 + 16 × (14 + 1023) = 16596 bytes, since a path is at most 1023 bytes.
constexpr size_t kMaxFileSize =
    sizeof kMagic + kMaxTracksInProgress * (kEntryHeadSize + kInProgressPathSize - 1);

int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO rather than an endless loop.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= size_t(n);
  }
  return 0;
}

// Makes a rename or removal in the folder of `file` durable.
int SyncFolderOf(const char* file) {
  char folder[kInProgressPathSize];
  snprintf(folder, sizeof folder, "%s", file);
  char* slash = strrchr(folder, '/');
  // A name without a slash is not synced; "/x" leaves an empty folder, which is opened as "/".
  if (slash == nullptr) return 0;
  *slash = '\0';
  int fd = open(folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return result;
}

}  // namespace

int ParseTracksInProgress(const uint8_t* data, size_t size, TrackInProgress* entries,
                          int capacity) {
  if (size < sizeof kMagic || memcmp(data, kMagic, sizeof kMagic) != 0) return 0;
  size_t at = sizeof kMagic;
  int count = 0;
  while (count < capacity && size - at >= kEntryHeadSize) {
    const uint16_t length = GetU16BE(data + at + 12);
    // Stops at the first length of 1024 or more, or at one that runs past the data; the entries
    // before it are kept. Example: "HWIP", then a 14-byte head with length 5 and 5 path bytes,
    // gives one entry and moves at from 4 to 23.
    if (length >= kInProgressPathSize || size - at - kEntryHeadSize < length) break;
    TrackInProgress& entry = entries[count++];
    memcpy(entry.id, data + at, 8);
    entry.attempts = GetU32BE(data + at + 8);
    memcpy(entry.path, data + at + kEntryHeadSize, length);
    entry.path[length] = '\0';
    entry.underWay = false;
    at += kEntryHeadSize + length;
  }
  return count;
}

int TracksInProgress::Load(const char* file) {
  count_ = 0;
  if (snprintf(file_, sizeof file_, "%s", file) >= int(sizeof file_)) {
    file_[0] = '\0';
    return ENAMETOOLONG;
  }
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO under the name from blocking the open.
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int err = S_ISREG(info.st_mode) ? errno : EINVAL;
    close(fd);
    return err;
  }
  uint8_t data[kMaxFileSize];
  size_t size = 0;
  for (;;) {
    ssize_t n = read(fd, data + size, sizeof data - size);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the data like end of file; a file larger than kMaxFileSize is parsed only
    // up to that size.
    if (n <= 0) break;
    size += size_t(n);
    if (size == sizeof data) break;
  }
  close(fd);
  count_ = ParseTracksInProgress(data, size, entries_, kMaxTracksInProgress);
  return 0;
}

int TracksInProgress::Find(const uint8_t* id) const {
  for (int j = 0; j < count_; ++j) {
    if (memcmp(entries_[j].id, id, 8) == 0) return j;
  }
  return -1;
}

int TracksInProgress::Begin(const uint8_t* id, const char* path) {
  const size_t length = strnlen(path, kInProgressPathSize);
  if (length >= kInProgressPathSize) return ENAMETOOLONG;
  int j = Find(id);
  if (j < 0) {
    if (count_ == kMaxTracksInProgress) {
      int leftover = 0;
      while (leftover < count_ && entries_[leftover].underWay) ++leftover;
      if (leftover == count_) return ENOSPC;
      memmove(&entries_[leftover], &entries_[leftover + 1],
              sizeof entries_[0] * size_t(count_ - leftover - 1));
      --count_;
    }
    j = count_++;
    memcpy(entries_[j].id, id, 8);
    // A new track starts from 0 and so gets attempt 1 below; a leftover with 2 attempts gets 3.
    entries_[j].attempts = 0;
  }
  TrackInProgress& entry = entries_[j];
  ++entry.attempts;
  memcpy(entry.path, path, length + 1);
  entry.underWay = true;
  unsaved_ = true;
  // Saved before returning, so the entry is on disk before the analysis runs.
  return Save();
}

void TracksInProgress::End(const uint8_t* id) {
  int j = Find(id);
  if (j < 0) return;
  memmove(&entries_[j], &entries_[j + 1], sizeof entries_[0] * size_t(count_ - j - 1));
  --count_;
  unsaved_ = true;
}

int TracksInProgress::Save() {
  if (!unsaved_) return 0;
  if (file_[0] == '\0') return EINVAL;
  // An empty record removes the file; a file that is already gone counts as removed.
  if (count_ == 0) {
    if (unlink(file_) != 0 && errno != ENOENT) return errno;
    if (int err = SyncFolderOf(file_)) return err;
    unsaved_ = false;
    return 0;
  }
  uint8_t data[kMaxFileSize];
  memcpy(data, kMagic, sizeof kMagic);
  size_t size = sizeof kMagic;
  for (int j = 0; j < count_; ++j) {
    const TrackInProgress& entry = entries_[j];
    const size_t length = strlen(entry.path);
    memcpy(data + size, entry.id, 8);
    PutU32BE(data + size + 8, entry.attempts);
    PutU16BE(data + size + 12, uint16_t(length));
    memcpy(data + size + kEntryHeadSize, entry.path, length);
    size += kEntryHeadSize + length;
  }
  char next[kInProgressPathSize + 4];
  snprintf(next, sizeof next, "%s.new", file_);
  int fd = open(next, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = WriteAll(fd, data, size);
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(next, file_) != 0) err = errno;
  // On failure the old file stays as it was and unsaved_ stays true, so the next Save tries again.
  if (err != 0) {
    unlink(next);
    return err;
  }
  if ((err = SyncFolderOf(file_)) != 0) return err;
  unsaved_ = false;
  return 0;
}

}  // namespace brek::zomelo
