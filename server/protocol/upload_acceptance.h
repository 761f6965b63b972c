// Taking an uploaded record: the record check, its index rows, and storing both at once. The
// import (server/import) takes files through the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/record_check.h"
#include "server/store/record_store.h"

namespace harkwell_server {

struct PreparedUpload {
  CheckedRecord record;
  std::vector<IndexEntry> entries;
  std::vector<IndexEntry> pairs;  // the audio's peak pairs, when an import had it
};

// Checks the record and computes its index rows: 0, or -1 with `problem`.
int PrepareUpload(const uint8_t* bytes, size_t size, PreparedUpload* upload,
                  std::string* problem);

// What confirmation found of an upload's track.
enum class Confirmation {
  kNone,       // not confirmed (yet)
  kBefore,     // confirmed already, or by the upload's trusted source
  kConfirmed,  // confirmed now: the upload agrees with another source's record of it
};

// After `upload` from `source` has been offered to the store (stored or not): when its track is
// not confirmed, the upload is compared with the track's stored records from other sources
// (CompareRecords, at most kMaxRecordsPerTrack of them), and those it agrees with, and its own
// stored copy, are confirmed. 0 with `confirmation`, or -1 with `problem`.
int ConfirmByAgreement(RecordStore& store, const PreparedUpload& upload,
                       const UploadSource& source, Confirmation* confirmation,
                       std::string* problem);

// PrepareUpload, then the record and its index rows stored in one transaction unless the same
// record is stored already, then ConfirmByAgreement: 0, or -1 with `problem`; a refused upload
// leaves nothing stored.
int AcceptUpload(RecordStore& store, const uint8_t* bytes, size_t size,
                 const UploadSource& source, PreparedUpload* upload, std::string* problem);

}  // namespace harkwell_server
