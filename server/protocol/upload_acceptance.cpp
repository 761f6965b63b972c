#include "server/protocol/upload_acceptance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "library/track_identity.h"
#include "server/identify/record_agreement.h"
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

int ConfirmByAgreement(RecordStore& store, const PreparedUpload& upload,
                       const UploadSource& source, Confirmation* confirmation,
                       std::string* problem) {
  *confirmation = Confirmation::kBefore;
  if (source.trusted) return 0;
  // Enough of the earliest uploads to hold, under the policy "new", every one of an unconfirmed
  // track and this one's copy; under "all", a track may have more, and only the earliest
  // sources are compared.
  bool confirmed = false;
  std::vector<TrackUpload> stored;
  if (store.LoadTrackUploads(upload.record.trackId, 2 * kMaxRecordsPerTrack, &confirmed,
                             &stored) != 0) {
    *problem = "cannot confirm: " + store.error();
    return -1;
  }
  if (confirmed) return 0;
  *confirmation = Confirmation::kNone;
  const auto sameEvents = [&](const TrackUpload& other) {
    return other.events.size() == upload.record.events.size() &&
           std::equal(other.events.begin(), other.events.end(), upload.record.events.begin(),
                      [](const RecordEvent& a, const RecordEvent& b) {
                        return a.startFrame == b.startFrame &&
                               memcmp(a.codewords, b.codewords, sizeof a.codewords) == 0;
                      });
  };
  std::vector<int64_t> agreeing, own;
  int compared = 0;
  for (const TrackUpload& other : stored) {
    if (other.source == source.name) {
      if (sameEvents(other)) own.push_back(other.upload);
      continue;
    }
    if (compared == kMaxRecordsPerTrack) continue;
    ++compared;
    if (CompareRecords(upload.record.events, other.events).agree) {
      agreeing.push_back(other.upload);
    }
  }
  if (agreeing.empty()) return 0;
  agreeing.insert(agreeing.end(), own.begin(), own.end());
  if (store.ConfirmUploads(agreeing) != 0) {
    *problem = "cannot confirm: " + store.error();
    return -1;
  }
  *confirmation = Confirmation::kConfirmed;
  return 0;
}

int AcceptUpload(RecordStore& store, const uint8_t* bytes, size_t size,
                 const UploadSource& source, PreparedUpload* upload, std::string* problem) {
  if (PrepareUpload(bytes, size, upload, problem) != 0) return -1;
  const NewUpload row{&upload->record, bytes, size, &upload->entries, source};
  std::vector<bool> kept;
  if (store.StoreUploads(&row, 1, Duplicates::kSameRecord, &kept) != 0) {
    *problem = "not stored: " + store.error();
    return -1;
  }
  Confirmation confirmation;
  return ConfirmByAgreement(store, *upload, source, &confirmation, problem);
}

}  // namespace harkwell_server
