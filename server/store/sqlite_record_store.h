// The default store: one SQLite file in WAL mode.
//
//   uploads         one row per accepted upload: the track ID, the info values, the events as
//                   JSON text and the record bytes (schema 1), its source and whether it is
//                   confirmed (added by schema 3)
//   event_keys      the event index: (key, upload, frame), clustered by key
//   pair_keys       the peak-pair index of imported audio, laid out alike (schema 4)
//   schema_version  one row: the schema's version
#pragma once

#include <memory>
#include <string>

#include "server/store/record_store.h"

struct sqlite3;

namespace harkwell_server {

class SqliteRecordStore : public RecordStore {
 public:
  // Opens the database at `path`, creating an empty file when there is none; ok() tells
  // whether that worked. The schema is read and made by the calls below, not here.
  explicit SqliteRecordStore(const std::string& path);
  ~SqliteRecordStore() override;
  SqliteRecordStore(const SqliteRecordStore&) = delete;
  SqliteRecordStore& operator=(const SqliteRecordStore&) = delete;

  bool ok() const { return db_ != nullptr; }

  int ReadSchemaVersion(int* version) override;
  int UpgradeSchema(const IndexEntriesOf& entriesOf) override;
  int StoreUploads(const NewUpload* uploads, size_t count, Duplicates duplicates,
                   std::vector<bool>* kept) override;
  int WantTracks(const std::vector<std::string>& trackIds, const UploadSource& source,
                 std::vector<bool>* wanted) override;
  int LoadTrackUploads(const std::string& trackId, size_t limit, bool* confirmed,
                       std::vector<TrackUpload>* out) override;
  int ConfirmUploads(const std::vector<int64_t>& uploads) override;
  int LookupKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) override;
  int LookupPairKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) override;
  int LoadUploadEvents(const std::vector<int64_t>& uploads,
                       std::vector<UploadEvents>* out) override;
  int ListUploads(const std::function<int(const UploadListing&)>& each) override;
  int CountIndexRows(int64_t* rows) override;
  int CountStoredRows(int64_t* uploads, int64_t* indexRows) override;
  const std::string& error() const override { return error_; }

 private:
  // -1 with the database's message (prefixed by `what`) as error().
  int Fail(const char* what);
  // Runs statements without results.
  int Execute(const char* sql);
  // The upload's row, without its index rows.
  int InsertUpload(const NewUpload& upload, int64_t* id);
  // Inserts `rows` (sorted here) into the index `table`.
  int InsertIndexRows(const char* table, std::vector<Posting>* rows);
  // The rows of `keys` that `sql` (one key and a limit bound) reads.
  int LookupIn(const char* sql, const std::vector<uint32_t>& keys, std::vector<Posting>* postings);
  // The steps of UpgradeSchema, each from the version before it, inside its transaction.
  int AddIndex(const IndexEntriesOf& entriesOf, bool indexStoredRecords);  // 1 -> 2
  int AddSources();                                                          // 2 -> 3
  int AddPairIndex();                                                        // 3 -> 4

  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace harkwell_server
