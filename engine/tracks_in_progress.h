// The tracks whose analysis is under way, kept in a small file beside the analysis cache, so
// that a track whose analysis ended the engine abnormally (a fault in a decoding library, a
// SIGKILL, a power cut) is known at the next start.
//
// The file: the 4 bytes "HWIP", then one entry per track: its 8-byte track ID, its attempt
// count (4 bytes, big-endian), the length of its path (2 bytes, big-endian, below 1024) and the
// path's bytes. Each change replaces the file whole (written, synced, renamed over, the folder
// synced); it is removed when no entry is left. Only the engine that holds the cache lock
// writes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brek::zomelo {

inline constexpr const char* kInProgressFileName = "/com.ashgrove.zomelo.harkwell.inprogress";
inline constexpr int kMaxTracksInProgress = 16;
inline constexpr size_t kInProgressPathSize = 1024;

struct TrackInProgress {
  uint8_t id[8];
  uint32_t attempts;  // analyses begun that did not end in order, the one under way included
  char path[kInProgressPathSize];
  bool underWay;  // begun by this engine, not only left by an earlier one
};

// The entries held in `data`, at most `capacity` of them into `entries`: their number. Entries
// after the first damaged one, and a file without the leading "HWIP", give none.
int ParseTracksInProgress(const uint8_t* data, size_t size, TrackInProgress* entries, int capacity);

// The worker thread's record of its tracks in progress. A track's entry is on disk before its
// analysis begins; the end of a job reaches the disk with the next save, so that one write
// serves the end of one track and the start of the next (an ended track still on record after
// an abnormal end is only tried once more). Results are 0 or an errno value.
class TracksInProgress {
 public:
  // Takes `file` as the record's place and reads what an earlier engine left there: these
  // leftovers are the entries until Begin or End meets them. A missing file holds none.
  int Load(const char* file);

  int count() const { return count_; }
  const TrackInProgress& operator[](int j) const { return entries_[j]; }
  // Whether `id` is a leftover that this engine has not begun again.
  bool LeftOver(const uint8_t* id) const {
    const int j = Find(id);
    return j >= 0 && !entries_[j].underWay;
  }

  // The analysis of the track `id` at `path` begins: its entry gets one attempt more than a
  // leftover of it had, or its first, and the record is saved. Leftovers make room when the
  // record is full.
  int Begin(const uint8_t* id, const char* path);
  // The track's job ended, however it ended, or a leftover was dealt with: drops its entry
  // from the next save.
  void End(const uint8_t* id);
  // Writes the record if it changed since it was last written (written, synced, renamed over,
  // the folder synced), or removes the file when the record is empty.
  int Save();

 private:
  int Find(const uint8_t* id) const;

  char file_[kInProgressPathSize] = "";
  TrackInProgress entries_[kMaxTracksInProgress];
  int count_ = 0;
  bool unsaved_ = false;
};

}  // namespace brek::zomelo
