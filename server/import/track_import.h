// harkwell-server --import: fingerprints audio files and folders directly into the store. Each
// file goes the engine's way (file-type filter, tags, track ID, record writer) and each record
// the upload's way (record check, index rows, store), and beside its record the peak pairs of
// its audio (analysis/peak_pairs.h), found in the same pass; a track ID already stored is not
// fingerprinted, and of several files with one track ID the first in walk order that gives a
// record is stored (a copy the engine passes over leaves the track to the next copy). The
// operator's own records are a trusted source ("import"): each confirms its track, and a track
// confirmed already is not fingerprinted again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/store/record_store.h"

namespace harkwell_server {

// The source of imported records.
inline UploadSource ImportSource() {
  return UploadSource{"import", true};
}

struct ImportSummary {
  size_t files = 0;          // audio files found
  size_t stored = 0;         // records stored
  size_t alreadyStored = 0;  // track confirmed before, or stored from another copy
  size_t passedOver = 0;     // no track ID, or no record (as the engine passes them over)
  size_t failed = 0;         // a record that failed the upload check
};

// Imports every path (a file, or a folder walked as the engine walks its music folder) with
// `threads` workers fingerprinting at once, storing records in batches, with progress on
// stderr: one line rewritten in place on a terminal, else a line every few seconds and a
// summary line at the end. 0, or -1 when the store fails (the batches stored before remain).
int ImportTracks(RecordStore& store, const std::vector<std::string>& paths, int threads,
                 ImportSummary* summary);

}  // namespace harkwell_server
