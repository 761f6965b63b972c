#include "server/protocol/upload_acceptance.h"

#include "server/index/event_keys.h"

namespace harkwell_server {

int PrepareUpload(const uint8_t* bytes, size_t size, PreparedUpload* upload,
                  std::string* problem) {
  std::string error;
  if (CheckRecord(bytes, size, &upload->record, &error) != 0) {
    *problem = "malformed record: " + error;
    return -1;
  }
  upload->entries.clear();
  AddIndexEntries(upload->record, &upload->entries);
  return 0;
}

int AcceptUpload(RecordStore& store, const uint8_t* bytes, size_t size, PreparedUpload* upload,
                 std::string* problem) {
  if (PrepareUpload(bytes, size, upload, problem) != 0) return -1;
  const NewUpload row{&upload->record, bytes, size, &upload->entries};
  std::vector<bool> kept;
  if (store.StoreUploads(&row, 1, Duplicates::kSameRecord, &kept) != 0) {
    *problem = "not stored: " + store.error();
    return -1;
  }
  return 0;
}

}  // namespace harkwell_server
