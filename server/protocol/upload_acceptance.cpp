#include "server/protocol/upload_acceptance.h"

#include <cstdio>
#include <cstring>

#include "library/track_identity.h"
#include "server/index/event_keys.h"

namespace harkwell_server {

namespace {

std::string Hex(const uint8_t (&id)[brek::zomelo::kTrackIdSize]) {
  char hex[2 * brek::zomelo::kTrackIdSize + 1];
  for (int i = 0; i < brek::zomelo::kTrackIdSize; ++i) snprintf(hex + 2 * i, 3, "%02x", id[i]);
  return hex;
}

// Whether the record's track ID is the one its own artist and title give, as the engine
// computes it. The engine computes it from the tags before their blanks are collapsed and writes
// the collapsed tags: an artist that ended in blanks after a "(qualifier)" kept the qualifier in
// place, as a blank after the artist keeps it here.
bool IdMatchesNames(const CheckedRecord& record, std::string* problem) {
  const auto artistLine = record.info.find("Artist");
  const auto titleLine = record.info.find("Title");
  const std::string artist = artistLine == record.info.end() ? "" : artistLine->second;
  const std::string title = titleLine == record.info.end() ? "" : titleLine->second;
  // The engine's tag texts are at most 255 bytes, without NUL bytes.
  for (const std::string* text : {&artist, &title}) {
    if (text->size() >= brek::zomelo::kTagTextSize || memchr(text->data(), 0, text->size())) {
      *problem = "track ID does not match: an artist or title the engine cannot send";
      return false;
    }
  }
  uint8_t id[brek::zomelo::kTrackIdSize];
  brek::zomelo::TrackIdOfNames(artist.c_str(), title.c_str(), id);
  if (Hex(id) == record.trackId) return true;
  if (!artist.empty() && artist.back() == ')') {
    brek::zomelo::TrackIdOfNames((artist + " ").c_str(), title.c_str(), id);
    if (Hex(id) == record.trackId) return true;
  }
  *problem = "track ID " + record.trackId + " does not match its artist and title (" + Hex(id) +
             ")";
  return false;
}

}  // namespace

int PrepareUpload(const uint8_t* bytes, size_t size, PreparedUpload* upload,
                  std::string* problem) {
  std::string error;
  if (CheckRecord(bytes, size, &upload->record, &error) != 0) {
    *problem = "malformed record: " + error;
    return -1;
  }
  if (!IdMatchesNames(upload->record, &error)) {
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
