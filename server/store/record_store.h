// The server's storage: accepted uploads and the event index beside them, behind one small
// interface so that another database can take SQLite's place.
//
// Contract shared by every implementation:
// - Results are 0, or -1 with error() saying what failed. Nothing is retried.
// - An upload and its index rows are stored together or not at all; so is a batch of uploads.
// - Everything a protocol handler needs is read from the database on each call: two servers on
//   one database answer alike. Nothing is cached between calls.
// - One object serves one thread at a time; a server with several threads opens one store per
//   thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/record_check.h"

namespace harkwell_server {

// The schema this server reads and writes. 1 was the uploads table alone (no index, no version
// row); 2 added the event index and the version row; 3 added each upload's source and whether
// it is confirmed; 4 the peak-pair index of imported audio.
constexpr int kSchemaVersion = 4;

// One row of the event index: a key made from an event's codewords and the frame where the
// event starts. Which keys an event has is the index's business (server/index/event_keys.h).
struct IndexEntry {
  uint32_t key;
  int32_t frame;
};

// A key stored more often than this says little about which track a query is (silence, a
// steady tone), and uploads made to swamp the index would make every query that meets it
// costly: lookups read this many of its rows, those of the earliest uploads, and no more. A
// flood of uploads repeating a track's codewords therefore cannot push that track's own rows
// out of its keys, nor make its keys vanish from every lookup. Real music stays far below (the
// most common key of 7 hours of it: 319 rows; of 100,000 tracks of events drawn like it: about
// 1,200).
constexpr int kMaxPostingsPerKey = 5000;
// The most rows one lookup returns (64 MiB of postings), however many keys the query has.
constexpr size_t kMaxPostingsPerLookup = 4'000'000;

// An index row found by a lookup: the upload it belongs to.
struct Posting {
  uint32_t key;
  int64_t upload;
  int32_t frame;
};

// Where an upload comes from: the client's address as the server's limits key it ("192.0.2.7",
// an IPv6 client by its /64: "2001:db8:1:2::/64"), or "import" for the operator's --import.
// A trusted source's records (the operator's own: --import, loopback, the addresses named with
// --trusted-source) are confirmed as they are stored.
struct UploadSource {
  std::string name;
  bool trusted = false;
};

// A track is confirmed when one of its uploads is: one from a trusted source, or one that
// records from two different sources agree on (server/identify/record_agreement.h). Until then a
// server that wants only new tracks takes at most this many uploads of it, one per source.
constexpr int kMaxRecordsPerTrack = 3;

// An upload to store: the checked record, its bytes as received, its index rows and its source;
// and the peak pairs of its audio (analysis/peak_pairs.h) when the server had the audio (an
// import), as rows of the peak-pair index: key and anchor frame.
struct NewUpload {
  const CheckedRecord* record;
  const uint8_t* bytes;
  size_t size;
  const std::vector<IndexEntry>* entries;
  UploadSource source = {};
  const std::vector<IndexEntry>* pairs = nullptr;
};

// Whether a track is wanted from `source` (RecordStore::WantTracks), given how many uploads of
// it are stored, whether one is confirmed and whether one is from `source`.
inline bool TrackWanted(const UploadSource& source, int64_t uploads, bool confirmed,
                        bool fromSource) {
  if (confirmed) return false;
  return source.trusted || (uploads < kMaxRecordsPerTrack && !fromSource);
}

// Which uploads are stored already: one whose record bytes are (from any source), or, for a
// server that wants only new tracks, one of a track that is no longer wanted from the upload's
// source (WantTracks: confirmed, or, from an untrusted source, one upload of it from the same
// source or kMaxRecordsPerTrack of them).
enum class Duplicates { kSameRecord, kSameTrack };

// A stored upload of one track, as confirmation compares it with a new one.
struct TrackUpload {
  int64_t upload;
  std::string source;  // "" for an upload stored before sources were kept
  bool confirmed;
  std::vector<RecordEvent> events;  // in increasing start frame
};

// What identification needs of a stored upload.
struct UploadEvents {
  int64_t upload;
  std::string trackId;  // 16 lower-case hex digits
  std::string artist;
  std::string title;
  std::vector<RecordEvent> events;  // in increasing start frame
  bool confirmed = true;
};

// One line of the listing of stored uploads; an info line the record lacks is absent.
struct UploadListing {
  std::string trackId;
  std::optional<std::string> artist, title, album, genre, duration;
  int64_t eventCount;
  int64_t recordBytes;
  std::string received;  // ISO 8601 UTC
  std::string source;    // UploadSource's name; "" when stored before sources were kept
  bool confirmed;
};

// The index rows of one record, computed by the caller's key design.
using IndexEntriesOf =
    std::function<void(const CheckedRecord& record, std::vector<IndexEntry>* entries)>;

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // The schema version of the database: 0 for an empty one, 1 for one made before the index
  // existed, kSchemaVersion when current; a larger number is a newer server's.
  virtual int ReadSchemaVersion(int* version) = 0;

  // Brings the database to kSchemaVersion, a step at a time, in one transaction: creates it when
  // empty; from version 1 it adds the index and fills it for every stored upload, with
  // `entriesOf`; from version 2 it adds the uploads' sources, counting every upload stored
  // before as confirmed; from version 3 it adds the peak-pair index, empty (the uploads stored
  // had no pairs). -1 for a database of a newer schema, which is left untouched. Nothing to do
  // when current.
  virtual int UpgradeSchema(const IndexEntriesOf& entriesOf) = 0;

  // Stores `count` uploads and their index rows (and peak pairs) in one transaction: all or
  // none. An upload that `duplicates` finds stored already, in the database or earlier in the
  // batch, is left out; kept[i] tells whether uploads[i] was stored. Stores racing on one
  // database, in one process or many, still keep each upload once.
  virtual int StoreUploads(const NewUpload* uploads, size_t count, Duplicates duplicates,
                           std::vector<bool>* kept) = 0;

  // wanted[i] tells whether a server that wants only new tracks wants an upload of trackIds[i]
  // (16 hex digits) from `source`: while the track is not confirmed, and, from an untrusted
  // source, while fewer than kMaxRecordsPerTrack of its uploads are stored, none of them from
  // `source`. One call for a whole query batch.
  virtual int WantTracks(const std::vector<std::string>& trackIds, const UploadSource& source,
                         std::vector<bool>* wanted) = 0;

  // The uploads of `trackId` that confirmation compares a new upload with: none, and
  // *confirmed, when the track is confirmed; otherwise its earliest uploads, at most `limit`.
  virtual int LoadTrackUploads(const std::string& trackId, size_t limit, bool* confirmed,
                               std::vector<TrackUpload>* out) = 0;

  // Marks `uploads` confirmed (and with them their track).
  virtual int ConfirmUploads(const std::vector<int64_t>& uploads) = 0;

  // Every index row whose key is one of `keys` (each key once), appended to `postings` in no
  // particular order: one call for a whole identification query. Of a key with more than
  // kMaxPostingsPerKey rows, those of the earliest uploads are read (on PostgreSQL, in the
  // order the index holds them, which is that of insertion near enough); at most
  // kMaxPostingsPerLookup rows are appended.
  virtual int LookupKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) = 0;

  // The same for the peak-pair index: its rows whose key is one of `keys` (a posting's frame is
  // the pair's anchor frame), with the same limits.
  virtual int LookupPairKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) = 0;

  // The events, track ID, artist, title and confirmation of each of `uploads`, appended in no
  // particular order; an upload that is not stored is left out.
  virtual int LoadUploadEvents(const std::vector<int64_t>& uploads,
                               std::vector<UploadEvents>* out) = 0;

  // Every stored upload in the order stored. A nonzero result of `each` ends the listing with
  // that result.
  virtual int ListUploads(const std::function<int(const UploadListing&)>& each) = 0;

  // The number of rows of the event index.
  virtual int CountIndexRows(int64_t* rows) = 0;

  // How many uploads and event index rows are stored, for monitoring: cheap however large the
  // store. SQLite counts them; PostgreSQL gives its running statistics (rows of committed
  // transactions, published by each connection within a second or so of its last commit),
  // since counting billions of rows would take minutes.
  virtual int CountStoredRows(int64_t* uploads, int64_t* indexRows) = 0;

  // What the last failed call found wrong.
  virtual const std::string& error() const = 0;
};

}  // namespace harkwell_server
