// The store for a service: one PostgreSQL database that any number of servers share, through
// libpq, one connection per store object.
//
//   uploads         one row per stored upload: the track ID, the info values (NULL where a value
//                   is not UTF-8 text; the record keeps every byte), the event count, the
//                   record bytes, its source and whether it is confirmed
//   event_keys      the event index: (key, frame, upload), with an index on key that covers
//                   the other two, so a lookup reads the index alone
//   pair_keys       the peak-pair index of imported audio, laid out alike (schema 4)
//   schema_version  one row: the schema's version
//
// Answers are read from the record bytes, as SQLite's store reads its columns, so both give the
// same. Uploads of one track are stored one transaction at a time across every server (an
// advisory lock per track ID, taken in ID order), so no race stores a duplicate. A connection
// the database has closed (a restart) is made again at the next call; a call under way when it
// closes fails, its transaction rolled back by the database. Every call can be bounded by the
// database in time (PostgresTimeouts), so that a peer that holds a lock and went silent makes
// calls fail instead of waiting on it for hours.
#pragma once

#include <array>
#include <string>

#include "server/store/record_store.h"

struct pg_conn;
struct pg_result;

namespace harkwell_server {

// --db values that name a PostgreSQL database rather than a SQLite file.
bool IsPostgresUri(const std::string& db);

// How long a statement may wait for a lock, and run at all, before the database cancels it
// (the call fails); 0 leaves the database's own setting.
struct PostgresTimeouts {
  int lockMilliseconds = 0;
  int statementMilliseconds = 0;
};

// A serving server's: a track's lock is held for one batch's commit, which takes well under a
// second, so a wait of seconds means a peer that went away inside its transaction; a statement
// that runs half a minute holds a worker that clients wait for. The commands an operator runs
// (--init, --list, --import) may run long and wait on purpose: they keep the database's.
constexpr PostgresTimeouts kServingTimeouts{5000, 30000};

class PostgresRecordStore : public RecordStore {
 public:
  // Connects to `uri` (postgresql://... or postgres://...), every connection it makes with
  // `timeouts`; ok() tells whether that worked.
  explicit PostgresRecordStore(std::string uri, PostgresTimeouts timeouts = {});
  ~PostgresRecordStore() override;
  PostgresRecordStore(const PostgresRecordStore&) = delete;
  PostgresRecordStore& operator=(const PostgresRecordStore&) = delete;

  bool ok() const;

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
  // The prepared statements, by number.
  enum Statement {
    kTrackStates,
    kLookupKeys,
    kLookupPairKeys,
    kLoadUploads,
    kTrackConfirmed,
    kLoadTrack,
    kConfirmUploads,
    kLockTracks,
    kNewIds,
    kInsertUploads,
    kInsertKeys,
    kInsertPairKeys,
    kStatementCount
  };
  class Result;
  class Transaction;

  int Connect();
  // 0 with a connection that is open and idle, made again if the database closed it.
  int Ready();
  // Runs a prepared statement with binary parameters, for binary results.
  Result Run(Statement statement, const std::vector<std::string>& parameters);
  Result RunOnce(Statement statement, const std::vector<std::string>& parameters);
  int ReadVersion(int* version);
  // Runs SQL text without parameters.
  Result Execute(const char* sql);
  // -1 with `what` and the database's message as error().
  int Fail(const char* what, const pg_result* result = nullptr);
  // The rows of `keys` that `statement` (kLookupKeys or kLookupPairKeys) reads.
  int LookupIn(Statement statement, const std::vector<uint32_t>& keys,
               std::vector<Posting>* postings);
  // Inserts `rows` with `statement` (kInsertKeys or kInsertPairKeys), in key order.
  int InsertIndexRows(Statement statement, std::vector<Posting>* rows);
  // Stores the uploads of `rounds`, each round after the one before (so that it sees them), in
  // one transaction.
  int StoreRounds(const NewUpload* uploads, const std::vector<std::vector<size_t>>& rounds,
                  Duplicates duplicates, std::vector<bool>* kept);

  std::string uri_;
  PostgresTimeouts timeouts_;
  pg_conn* conn_ = nullptr;
  std::array<bool, kStatementCount> prepared_{};
  std::string error_;
};

}  // namespace harkwell_server
