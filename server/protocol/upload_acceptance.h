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

// PrepareUpload, then the record and its index rows stored in one transaction unless the same
// record is stored already: 0, or -1 with `problem`; a refused upload leaves nothing stored.
int AcceptUpload(RecordStore& store, const uint8_t* bytes, size_t size, PreparedUpload* upload,
                 std::string* problem);

}  // namespace harkwell_server
