#include "server/store/sqlite_record_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <tuple>

namespace harkwell_server {

namespace {

// The uploads table as schema 1 made it; the upgrade's later steps add to it.
const char* const kUploadsTable =
    "CREATE TABLE IF NOT EXISTS uploads ("
    " id INTEGER PRIMARY KEY,"
    " track_id TEXT NOT NULL,"
    " analyser TEXT, tag_kind TEXT, title TEXT, artist TEXT, composer TEXT, album TEXT,"
    " genre TEXT, year TEXT, track_number TEXT, cddb_ids TEXT, duration TEXT,"
    " events TEXT NOT NULL,"
    " record BLOB NOT NULL,"
    " received TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
    "CREATE INDEX IF NOT EXISTS uploads_track ON uploads (track_id);";

// Clustered by key, so that one lookup reads one run of rows.
const char* const kIndexTables =
    "CREATE TABLE event_keys ("
    " key INTEGER NOT NULL, upload INTEGER NOT NULL, frame INTEGER NOT NULL,"
    " PRIMARY KEY (key, upload, frame)) WITHOUT ROWID;"
    "CREATE TABLE schema_version (version INTEGER NOT NULL);";

// The peak pairs of imported audio, laid out as the event index (schema 4).
const char* const kPairTable =
    "CREATE TABLE pair_keys ("
    " key INTEGER NOT NULL, upload INTEGER NOT NULL, frame INTEGER NOT NULL,"
    " PRIMARY KEY (key, upload, frame)) WITHOUT ROWID;";

const char* const kInfoColumns[][2] = {
    {"Harkwell", "analyser"}, {"TagKind", "tag_kind"},     {"Title", "title"},
    {"Artist", "artist"},     {"Composer", "composer"},    {"Album", "album"},
    {"Genre", "genre"},       {"Year", "year"},            {"TrackNumber", "track_number"},
    {"CDDBIDs", "cddb_ids"},  {"Duration", "duration"}};

// A prepared statement, finalised once.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  // Ready for the next run with new values.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock at once) or BEGIN (a read) on construction; ROLLBACK on
// destruction unless committed, which ends a read.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) {
    begun_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool Commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    begun_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool begun_;
};

std::optional<std::string> ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text),
                     size_t(sqlite3_column_bytes(statement, column)));
}

bool TableExists(sqlite3* db, const char* name) {
  Statement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!statement.ok()) return false;
  sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(statement.get()) == SQLITE_ROW;
}

// How many uploads of a track (?1) are stored, whether one is confirmed, and whether one is from
// the source ?2.
const char* const kTrackState =
    "SELECT count(*), coalesce(max(confirmed), 0), coalesce(max(source = ?2), 0) FROM uploads"
    " WHERE track_id = ?1";

// Whether the track is wanted from `source` (TrackWanted), read with kTrackState: 0, or -1.
int ReadTrackState(Statement& statement, const std::string& trackId, const UploadSource& source,
                   bool* wanted) {
  statement.Reset();
  sqlite3_bind_text(statement.get(), 1, trackId.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(statement.get(), 2, source.name.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
  sqlite3_stmt* s = statement.get();
  *wanted = TrackWanted(source, sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1) != 0,
                        sqlite3_column_int(s, 2) != 0);
  return 0;
}

}  // namespace

SqliteRecordStore::SqliteRecordStore(const std::string& path) {
  // One connection serves one thread at a time (record_store.h): no mutex around each call.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_timeout(db_, 5000);
  // Index rows go to random places of a large B-tree: pages are read through a memory map and
  // kept in a cache large enough for the index's upper levels, not copied in on every insert.
  if (Execute("PRAGMA journal_mode=WAL") != 0 || Execute("PRAGMA synchronous=FULL") != 0 ||
      Execute("PRAGMA mmap_size=1073741824") != 0 ||
      Execute("PRAGMA cache_size=-16384") != 0) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

SqliteRecordStore::~SqliteRecordStore() { sqlite3_close(db_); }

int SqliteRecordStore::Fail(const char* what) {
  error_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  return -1;
}

int SqliteRecordStore::Execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return 0;
  error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return -1;
}

int SqliteRecordStore::ReadSchemaVersion(int* version) {
  if (TableExists(db_, "schema_version")) {
    Statement statement(db_, "SELECT max(version) FROM schema_version");
    if (!statement.ok() || sqlite3_step(statement.get()) != SQLITE_ROW ||
        sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
      error_ = "the schema_version table holds no version";
      return -1;
    }
    *version = sqlite3_column_int(statement.get(), 0);
    return 0;
  }
  *version = TableExists(db_, "uploads") ? 1 : 0;
  return 0;
}

int SqliteRecordStore::UpgradeSchema(const IndexEntriesOf& entriesOf) {
  Transaction transaction(db_);
  if (!transaction.begun()) return Fail("cannot begin the upgrade");
  int version = 0;
  if (ReadSchemaVersion(&version) != 0) return -1;
  if (version == kSchemaVersion) return 0;
  if (version > kSchemaVersion) {
    error_ = "the database has schema version " + std::to_string(version) +
             ", newer than this server's " + std::to_string(kSchemaVersion);
    return -1;
  }
  // An empty database starts at version 1 and takes every step from there.
  if (version == 0 && Execute(kUploadsTable) != 0) return -1;
  if (version < 2 && AddIndex(entriesOf, version == 1) != 0) return -1;
  if (version < 3 && AddSources() != 0) return -1;
  if (version < 4 && AddPairIndex() != 0) return -1;
  const std::string mark = "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (" +
                           std::to_string(kSchemaVersion) + ")";
  if (Execute(mark.c_str()) != 0) return -1;
  if (!transaction.Commit()) return Fail("cannot commit the upgrade");
  return 0;
}

int SqliteRecordStore::AddIndex(const IndexEntriesOf& entriesOf, bool indexStoredRecords) {
  if (Execute(kIndexTables) != 0) return -1;
  if (!indexStoredRecords) return 0;
  // Records stored before the index existed: index each one as if it had just arrived.
  Statement records(db_, "SELECT id, record FROM uploads ORDER BY id");
  Statement insert(db_, "INSERT INTO event_keys (key, upload, frame) VALUES (?, ?, ?)");
  if (!records.ok() || !insert.ok()) return Fail("cannot read the stored records");
  CheckedRecord record;
  std::vector<IndexEntry> entries;
  std::string problem;
  int step;
  while ((step = sqlite3_step(records.get())) == SQLITE_ROW) {
    const int64_t upload = sqlite3_column_int64(records.get(), 0);
    const void* bytes = sqlite3_column_blob(records.get(), 1);
    const int size = sqlite3_column_bytes(records.get(), 1);
    // Every stored record passed this check when it arrived; one that no longer does is
    // left out of the index rather than stopping the server.
    if (bytes == nullptr ||
        CheckRecord(static_cast<const uint8_t*>(bytes), size_t(size), &record, &problem) != 0) {
      continue;
    }
    entries.clear();
    entriesOf(record, &entries);
    for (const IndexEntry& entry : entries) {
      insert.Reset();
      sqlite3_bind_int64(insert.get(), 1, entry.key);
      sqlite3_bind_int64(insert.get(), 2, upload);
      sqlite3_bind_int(insert.get(), 3, entry.frame);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) return Fail("cannot index a stored record");
    }
  }
  if (step != SQLITE_DONE) return Fail("cannot read the stored records");
  return 0;
}

int SqliteRecordStore::AddSources() {
  // Uploads stored before sources were kept count as confirmed: they are the operator's own, or
  // were taken under the rules of their day, and an upgraded server answers as it did before.
  // Neither column rewrites the table.
  return Execute(
      "ALTER TABLE uploads ADD COLUMN source TEXT;"
      "ALTER TABLE uploads ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 1;");
}

int SqliteRecordStore::AddPairIndex() {
  // Uploads stored before had no pairs: the index starts empty.
  return Execute(kPairTable);
}

int SqliteRecordStore::InsertUpload(const NewUpload& upload, int64_t* id) {
  Statement statement(
      db_,
      "INSERT INTO uploads (track_id, analyser, tag_kind, title, artist, composer, album, genre,"
      " year, track_number, cddb_ids, duration, events, record, source, confirmed)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!statement.ok()) return Fail("cannot store the upload");
  const CheckedRecord& record = *upload.record;
  sqlite3_stmt* s = statement.get();
  sqlite3_bind_text(s, 1, record.trackId.c_str(), -1, SQLITE_TRANSIENT);
  int column = 2;
  for (const auto& [key, name] : kInfoColumns) {
    auto it = record.info.find(key);
    if (it == record.info.end()) {
      sqlite3_bind_null(s, column++);
    } else {
      sqlite3_bind_text(s, column++, it->second.c_str(), int(it->second.size()), SQLITE_TRANSIENT);
    }
  }
  nlohmann::json events = nlohmann::json::array();
  for (const RecordEvent& e : record.events) {
    events.push_back(
        {e.startFrame, e.codewords[0], e.codewords[1], e.codewords[2], e.codewords[3]});
  }
  const std::string eventText = events.dump();
  sqlite3_bind_text(s, column++, eventText.c_str(), int(eventText.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, column++, upload.bytes, int(upload.size), SQLITE_STATIC);
  sqlite3_bind_text(s, column++, upload.source.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, column, upload.source.trusted);
  if (sqlite3_step(s) != SQLITE_DONE) return Fail("cannot store the upload");
  *id = sqlite3_last_insert_rowid(db_);
  return 0;
}

int SqliteRecordStore::StoreUploads(const NewUpload* uploads, size_t count,
                                    Duplicates duplicates, std::vector<bool>* kept) {
  kept->assign(count, false);
  // The write lock is taken at once, so the check below sees every other writer's uploads.
  Transaction transaction(db_);
  if (!transaction.begun()) return Fail("cannot begin storing");
  // The same record, unless a trusted source sends again what an untrusted one sent: that is
  // stored once more, confirmed.
  Statement sameRecord(db_,
                       "SELECT 1 FROM uploads WHERE track_id = ?1 AND record = ?2"
                       " AND (confirmed OR NOT ?3) LIMIT 1");
  Statement track(db_, kTrackState);
  if (!sameRecord.ok() || !track.ok()) return Fail("cannot look for stored uploads");
  std::vector<Posting> rows, pairRows;
  for (size_t i = 0; i < count; ++i) {
    const NewUpload& upload = uploads[i];
    bool stored = false;
    if (duplicates == Duplicates::kSameRecord) {
      sameRecord.Reset();
      sqlite3_bind_text(sameRecord.get(), 1, upload.record->trackId.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(sameRecord.get(), 2, upload.bytes, int(upload.size), SQLITE_STATIC);
      sqlite3_bind_int(sameRecord.get(), 3, upload.source.trusted);
      const int step = sqlite3_step(sameRecord.get());
      if (step != SQLITE_ROW && step != SQLITE_DONE) return Fail("cannot look for stored uploads");
      stored = step == SQLITE_ROW;
    } else {
      bool wanted = false;
      if (ReadTrackState(track, upload.record->trackId, upload.source, &wanted) != 0) {
        return Fail("cannot look for stored uploads");
      }
      stored = !wanted;
    }
    if (stored) continue;
    int64_t id = 0;
    if (InsertUpload(upload, &id) != 0) return -1;  // rolled back: none of the batch is kept
    for (const IndexEntry& entry : *upload.entries) rows.push_back(Posting{entry.key, id, entry.frame});
    if (upload.pairs != nullptr) {
      for (const IndexEntry& pair : *upload.pairs)
        pairRows.push_back(Posting{pair.key, id, pair.frame});
    }
    (*kept)[i] = true;
  }
  if (InsertIndexRows("event_keys", &rows) != 0 || InsertIndexRows("pair_keys", &pairRows) != 0) {
    return -1;
  }
  if (!transaction.Commit()) return Fail("cannot commit the uploads");
  return 0;
}

int SqliteRecordStore::InsertIndexRows(const char* table, std::vector<Posting>* rows) {
  // The batch's index rows in key order: each page of the index is visited once, in order,
  // rather than again and again at random.
  std::sort(rows->begin(), rows->end(), [](const Posting& a, const Posting& b) {
    return std::tie(a.key, a.upload, a.frame) < std::tie(b.key, b.upload, b.frame);
  });
  const std::string sql =
      std::string("INSERT INTO ") + table + " (key, upload, frame) VALUES (?, ?, ?)";
  Statement insert(db_, sql.c_str());
  if (!insert.ok()) return Fail("cannot index the uploads");
  for (const Posting& row : *rows) {
    insert.Reset();
    sqlite3_bind_int64(insert.get(), 1, row.key);
    sqlite3_bind_int64(insert.get(), 2, row.upload);
    sqlite3_bind_int(insert.get(), 3, row.frame);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return Fail("cannot index the uploads");
  }
  return 0;
}

int SqliteRecordStore::WantTracks(const std::vector<std::string>& trackIds,
                                  const UploadSource& source, std::vector<bool>* wanted) {
  // One read for all: one snapshot, and the file is checked and locked once, not per row.
  Transaction read(db_, "BEGIN");
  Statement statement(db_, kTrackState);
  if (!read.begun() || !statement.ok()) return Fail("cannot look up tracks");
  wanted->assign(trackIds.size(), false);
  for (size_t i = 0; i < trackIds.size(); ++i) {
    bool want = false;
    if (ReadTrackState(statement, trackIds[i], source, &want) != 0) {
      return Fail("cannot look up tracks");
    }
    (*wanted)[i] = want;
  }
  return 0;
}

int SqliteRecordStore::LoadTrackUploads(const std::string& trackId, size_t limit,
                                        bool* confirmed, std::vector<TrackUpload>* out) {
  Transaction read(db_, "BEGIN");
  Statement state(db_, "SELECT coalesce(max(confirmed), 0) FROM uploads WHERE track_id = ?");
  Statement uploads(db_,
                    "SELECT id, coalesce(source, ''), confirmed, record FROM uploads"
                    " WHERE track_id = ? ORDER BY id LIMIT ?");
  if (!read.begun() || !state.ok() || !uploads.ok()) return Fail("cannot read the track");
  sqlite3_bind_text(state.get(), 1, trackId.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(state.get()) != SQLITE_ROW) return Fail("cannot read the track");
  *confirmed = sqlite3_column_int(state.get(), 0) != 0;
  if (*confirmed) return 0;
  sqlite3_bind_text(uploads.get(), 1, trackId.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(uploads.get(), 2, int64_t(std::min<size_t>(limit, INT64_MAX)));
  CheckedRecord record;
  std::string problem;
  int step;
  while ((step = sqlite3_step(uploads.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = uploads.get();
    const void* bytes = sqlite3_column_blob(s, 3);
    if (bytes == nullptr || CheckRecord(static_cast<const uint8_t*>(bytes),
                                        size_t(sqlite3_column_bytes(s, 3)), &record,
                                        &problem) != 0) {
      continue;  // no events to compare with
    }
    out->push_back(TrackUpload{sqlite3_column_int64(s, 0), ColumnText(s, 1).value_or(""),
                               sqlite3_column_int(s, 2) != 0, std::move(record.events)});
  }
  if (step != SQLITE_DONE) return Fail("cannot read the track");
  return 0;
}

int SqliteRecordStore::ConfirmUploads(const std::vector<int64_t>& uploads) {
  Transaction transaction(db_);
  Statement statement(db_, "UPDATE uploads SET confirmed = 1 WHERE id = ?");
  if (!transaction.begun() || !statement.ok()) return Fail("cannot confirm uploads");
  for (int64_t upload : uploads) {
    statement.Reset();
    sqlite3_bind_int64(statement.get(), 1, upload);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return Fail("cannot confirm uploads");
  }
  if (!transaction.Commit()) return Fail("cannot confirm uploads");
  return 0;
}

int SqliteRecordStore::LookupKeys(const std::vector<uint32_t>& keys,
                                  std::vector<Posting>* postings) {
  return LookupIn("SELECT upload, frame FROM event_keys WHERE key = ? LIMIT ?", keys, postings);
}

int SqliteRecordStore::LookupPairKeys(const std::vector<uint32_t>& keys,
                                      std::vector<Posting>* postings) {
  // A store of engine uploads alone has no pairs: one look instead of thousands.
  Statement any(db_, "SELECT 1 FROM pair_keys LIMIT 1");
  if (!any.ok()) return Fail("cannot look up the pair index");
  const int step = sqlite3_step(any.get());
  if (step == SQLITE_DONE) return 0;
  if (step != SQLITE_ROW) return Fail("cannot look up the pair index");
  return LookupIn("SELECT upload, frame FROM pair_keys WHERE key = ? LIMIT ?", keys, postings);
}

int SqliteRecordStore::LookupIn(const char* sql, const std::vector<uint32_t>& keys,
                                std::vector<Posting>* postings) {
  // One read for all: one snapshot, and the file is checked and locked once, not per row.
  Transaction read(db_, "BEGIN");
  Statement statement(db_, sql);
  if (!read.begun() || !statement.ok()) return Fail("cannot look up the index");
  const size_t end = postings->size() + kMaxPostingsPerLookup;
  for (uint32_t key : keys) {
    if (postings->size() >= end) break;
    statement.Reset();
    sqlite3_bind_int64(statement.get(), 1, key);
    sqlite3_bind_int(statement.get(), 2, kMaxPostingsPerKey);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      postings->push_back(Posting{key, sqlite3_column_int64(statement.get(), 0),
                                  sqlite3_column_int(statement.get(), 1)});
    }
    if (step != SQLITE_DONE) return Fail("cannot look up the index");
  }
  if (postings->size() > end) postings->resize(end);
  return 0;
}

int SqliteRecordStore::LoadUploadEvents(const std::vector<int64_t>& uploads,
                                        std::vector<UploadEvents>* out) {
  // One read for all: one snapshot, and the file is checked and locked once, not per row.
  Transaction read(db_, "BEGIN");
  Statement statement(
      db_, "SELECT track_id, artist, title, record, confirmed FROM uploads WHERE id = ?");
  if (!read.begun() || !statement.ok()) return Fail("cannot read uploads");
  CheckedRecord record;
  std::string problem;
  for (int64_t upload : uploads) {
    statement.Reset();
    sqlite3_bind_int64(statement.get(), 1, upload);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) continue;
    if (step != SQLITE_ROW) return Fail("cannot read uploads");
    const void* bytes = sqlite3_column_blob(statement.get(), 3);
    const int size = sqlite3_column_bytes(statement.get(), 3);
    if (bytes == nullptr ||
        CheckRecord(static_cast<const uint8_t*>(bytes), size_t(size), &record, &problem) != 0) {
      continue;  // no events to compare with
    }
    UploadEvents events;
    events.upload = upload;
    events.trackId = ColumnText(statement.get(), 0).value_or("");
    events.artist = ColumnText(statement.get(), 1).value_or("");
    events.title = ColumnText(statement.get(), 2).value_or("");
    events.events = std::move(record.events);
    events.confirmed = sqlite3_column_int(statement.get(), 4) != 0;
    out->push_back(std::move(events));
  }
  return 0;
}

int SqliteRecordStore::ListUploads(const std::function<int(const UploadListing&)>& each) {
  Statement statement(db_,
                      "SELECT track_id, artist, title, album, genre, duration,"
                      " json_array_length(events), length(record), received,"
                      " coalesce(source, ''), confirmed FROM uploads ORDER BY id");
  if (!statement.ok()) return Fail("cannot list uploads");
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = statement.get();
    UploadListing line{ColumnText(s, 0).value_or(""),
                       ColumnText(s, 1),
                       ColumnText(s, 2),
                       ColumnText(s, 3),
                       ColumnText(s, 4),
                       ColumnText(s, 5),
                       sqlite3_column_int64(s, 6),
                       sqlite3_column_int64(s, 7),
                       ColumnText(s, 8).value_or(""),
                       ColumnText(s, 9).value_or(""),
                       sqlite3_column_int(s, 10) != 0};
    if (int result = each(line)) return result;
  }
  if (step != SQLITE_DONE) return Fail("cannot list uploads");
  return 0;
}

int SqliteRecordStore::CountIndexRows(int64_t* rows) {
  Statement statement(db_, "SELECT count(*) FROM event_keys");
  if (!statement.ok() || sqlite3_step(statement.get()) != SQLITE_ROW) {
    return Fail("cannot count the index");
  }
  *rows = sqlite3_column_int64(statement.get(), 0);
  return 0;
}

int SqliteRecordStore::CountStoredRows(int64_t* uploads, int64_t* indexRows) {
  // Each count reads the narrowest b-tree of its table: milliseconds for a million rows.
  Statement statement(
      db_, "SELECT (SELECT count(*) FROM uploads), (SELECT count(*) FROM event_keys)");
  if (!statement.ok() || sqlite3_step(statement.get()) != SQLITE_ROW) {
    return Fail("cannot count what is stored");
  }
  *uploads = sqlite3_column_int64(statement.get(), 0);
  *indexRows = sqlite3_column_int64(statement.get(), 1);
  return 0;
}

}  // namespace harkwell_server
