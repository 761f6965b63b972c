// Any bytes as a record of tracks in progress: no crash, and every entry's path is terminated
// within its buffer.
#include <cstdlib>
#include <cstring>

#include "engine/tracks_in_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace brek::zomelo;
  TrackInProgress entries[kMaxTracksInProgress];
  int count = ParseTracksInProgress(data, size, entries, kMaxTracksInProgress);
  if (count < 0 || count > kMaxTracksInProgress) abort();
  for (int j = 0; j < count; ++j) {
    if (strnlen(entries[j].path, kInProgressPathSize) == kInProgressPathSize) abort();
  }
  return 0;
}
