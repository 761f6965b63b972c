#include "server/store/postgres_record_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/store/postgres_binary.h"

namespace harkwell_server {

namespace {

// The schema as version 2 made it; the upgrade's later steps add to it.
const char* const kSchema2 =
    "CREATE TABLE uploads ("
    " id bigserial PRIMARY KEY,"
    " track_id text NOT NULL,"
    " analyser text, tag_kind text, title text, artist text, composer text, album text,"
    " genre text, year text, track_number text, cddb_ids text, duration text,"
    " event_count integer NOT NULL,"
    " record bytea NOT NULL,"
    " received timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX uploads_track ON uploads (track_id);"
    "CREATE TABLE event_keys (key integer NOT NULL, frame integer NOT NULL,"
    " upload bigint NOT NULL);"
    "CREATE INDEX event_keys_key ON event_keys (key) INCLUDE (frame, upload);"
    "CREATE TABLE schema_version (version integer NOT NULL);";

// 2 -> 3: each upload's source and whether it is confirmed. Uploads stored before sources were
// kept count as confirmed: they are the operator's own, or were taken under the rules of their
// day, and an upgraded service answers as it did before. A constant default rewrites no rows.
const char* const kAddSources =
    "ALTER TABLE uploads ADD COLUMN source text,"
    " ADD COLUMN confirmed boolean NOT NULL DEFAULT true";

// 3 -> 4: the peak pairs of imported audio, laid out as the event index. Uploads stored before
// had no pairs: it starts empty.
const char* const kAddPairIndex =
    "CREATE TABLE pair_keys (key integer NOT NULL, frame integer NOT NULL,"
    " upload bigint NOT NULL);"
    "CREATE INDEX pair_keys_key ON pair_keys (key) INCLUDE (frame, upload);";

// At most kMaxPostingsPerKey rows of each key of $1 in `table`, in the index's order (that of
// insertion, near enough: the earliest uploads first).
std::string LookupSql(const char* table) {
  return std::string("SELECT k, e.upload, e.frame FROM unnest($1::int4[]) AS k, LATERAL (") +
         "SELECT upload, frame FROM " + table + " WHERE key = k LIMIT " +
         std::to_string(kMaxPostingsPerKey) + ") AS e LIMIT " +
         std::to_string(kMaxPostingsPerLookup);
}

// The info keys of a record and the columns that hold their values.
const char* const kInfoColumns[][2] = {
    {"Harkwell", "analyser"}, {"TagKind", "tag_kind"},  {"Title", "title"},
    {"Artist", "artist"},     {"Composer", "composer"}, {"Album", "album"},
    {"Genre", "genre"},       {"Year", "year"},         {"TrackNumber", "track_number"},
    {"CDDBIDs", "cddb_ids"},  {"Duration", "duration"}};
constexpr int kInfoColumnCount = sizeof kInfoColumns / sizeof kInfoColumns[0];

// Stores of every server wait for each other here while they make or upgrade the schema.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(18519, 1)";

// Uploads are inserted with the ids taken beforehand, so that their index rows can name them
// in the same round trip; those already stored by the rule of Duplicates (the last parameter:
// kSameTrack) are left out: with kSameTrack, TrackWanted's rule, a trusted source's upload
// being a confirmed one; else the same record, unless a trusted source sends again what an
// untrusted one sent.
std::string InsertUploadsSql() {
  std::string columns = "id, track_id";
  std::string arrays = "$1::int8[], $2::text[]";
  int parameter = 3;
  for (const auto& [key, column] : kInfoColumns) {
    columns += std::string(", ") + column;
    arrays += ", $" + std::to_string(parameter++) + "::text[]";
  }
  columns += ", event_count, record, source, confirmed";
  arrays += ", $" + std::to_string(parameter) + "::int4[], $" + std::to_string(parameter + 1) +
            "::bytea[], $" + std::to_string(parameter + 2) + "::text[], $" +
            std::to_string(parameter + 3) + "::bool[]";
  const std::string sameTrack = "$" + std::to_string(parameter + 4) + "::bool";
  return "INSERT INTO uploads (" + columns + ") SELECT n.* FROM unnest(" + arrays + ") AS n(" +
         columns + ") WHERE CASE WHEN " + sameTrack +
         " THEN NOT EXISTS (SELECT 1 FROM uploads u WHERE u.track_id = n.track_id"
         " AND (u.confirmed OR (NOT n.confirmed AND u.source = n.source)))"
         " AND (n.confirmed OR (SELECT count(*) FROM uploads u WHERE u.track_id = n.track_id) < " +
         std::to_string(kMaxRecordsPerTrack) +
         ") ELSE NOT EXISTS (SELECT 1 FROM uploads u WHERE u.track_id = n.track_id"
         " AND u.record = n.record AND (u.confirmed OR NOT n.confirmed)) END RETURNING id";
}

const std::string kStatementText[] = {
    // kTrackStates: for each ID (by its 1-based position) that has an upload stored, how many,
    // whether one is confirmed and whether one is from the source $2
    "SELECT q.i, count(*), bool_or(u.confirmed), coalesce(bool_or(u.source = $2::text), false)"
    " FROM unnest($1::text[]) WITH ORDINALITY AS q(track_id, i)"
    " JOIN uploads u ON u.track_id = q.track_id GROUP BY q.i",
    // kLookupKeys
    LookupSql("event_keys"),
    // kLookupPairKeys
    LookupSql("pair_keys"),
    // kLoadUploads
    "SELECT id, record, confirmed FROM uploads WHERE id = ANY($1::int8[])",
    // kTrackConfirmed
    "SELECT EXISTS (SELECT 1 FROM uploads WHERE track_id = $1::text AND confirmed)",
    // kLoadTrack: the earliest uploads of a track
    "SELECT id, coalesce(source, ''), confirmed, record FROM uploads WHERE track_id = $1::text"
    " ORDER BY id LIMIT $2::int8",
    // kConfirmUploads
    "UPDATE uploads SET confirmed = true WHERE id = ANY($1::int8[])",
    // kLockTracks: one lock per track ID, in the order given
    "SELECT pg_advisory_xact_lock(k) FROM unnest($1::int8[]) AS k",
    // kNewIds
    "SELECT nextval('uploads_id_seq') FROM generate_series(1, $1::int4)",
    // kInsertUploads
    InsertUploadsSql(),
    // kInsertKeys
    "INSERT INTO event_keys (key, frame, upload)"
    " SELECT * FROM unnest($1::int4[], $2::int4[], $3::int8[])",
    // kInsertPairKeys
    "INSERT INTO pair_keys (key, frame, upload)"
    " SELECT * FROM unnest($1::int4[], $2::int4[], $3::int8[])",
};

// Whether `text` is valid UTF-8 without NUL: what a text column of a UTF8 database accepts.
bool IsUtf8Text(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c == 0) return false;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (size_t(end - p) < length) return false;
    for (size_t i = 1; i < length; ++i) {
      const unsigned char lowest = i == 1 ? low : 0x80, highest = i == 1 ? high : 0xBF;
      if (p[i] < lowest || p[i] > highest) return false;
    }
    p += length;
  }
  return true;
}

// The track ID's 16 hex digits as the key of its advisory lock.
int64_t LockKey(const std::string& trackId) {
  return int64_t(strtoull(trackId.c_str(), nullptr, 16));
}

std::optional<std::string> Info(const CheckedRecord& record, const char* key) {
  auto it = record.info.find(key);
  if (it == record.info.end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool IsPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

// A result, cleared once.
class PostgresRecordStore::Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;

  bool Is(ExecStatusType status) const {
    return result_ != nullptr && PQresultStatus(result_) == status;
  }
  const PGresult* get() const { return result_; }
  int rows() const { return PQntuples(result_); }
  const char* value(int row, int column) const { return PQgetvalue(result_, row, column); }
  int length(int row, int column) const { return PQgetlength(result_, row, column); }

 private:
  PGresult* result_;
};

// BEGIN on construction; ROLLBACK on destruction unless committed.
class PostgresRecordStore::Transaction {
 public:
  explicit Transaction(PostgresRecordStore& store) : store_(store) {
    begun_ = store_.Execute("BEGIN").Is(PGRES_COMMAND_OK);
    if (!begun_) store_.Fail("cannot begin a transaction");
  }
  ~Transaction() {
    if (begun_ && PQstatus(store_.conn_) == CONNECTION_OK) store_.Execute("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  int Commit(const char* what) {
    Result result = store_.Execute("COMMIT");
    begun_ = false;  // a failed COMMIT ends the transaction too
    return result.Is(PGRES_COMMAND_OK) ? 0 : store_.Fail(what, result.get());
  }

 private:
  PostgresRecordStore& store_;
  bool begun_;
};

PostgresRecordStore::PostgresRecordStore(std::string uri, PostgresTimeouts timeouts)
    : uri_(std::move(uri)), timeouts_(timeouts) {
  Connect();
}

PostgresRecordStore::~PostgresRecordStore() {
  PQfinish(conn_);
}

bool PostgresRecordStore::ok() const {
  return PQstatus(conn_) == CONNECTION_OK;
}

int PostgresRecordStore::Connect() {
  PQfinish(conn_);
  prepared_.fill(false);
  // The URI may set its own time-outs; the application name shows the server in
  // pg_stat_activity. A database host that stops answering (packets dropped, the machine gone)
  // fails the call within about half a minute instead of holding a worker for the system's
  // keepalive time of hours.
  const char* const keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "dbname",
                              "fallback_application_name", nullptr};
  const char* const values[] = {"10", "15", "5", "3", "30000", uri_.c_str(), "harkwell-server",
                                nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) return Fail("cannot connect");
  // The database's notices (a connection closed at shutdown, for one) are not the server's log.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  // Every statement looks rows up by arrays of keys or IDs, which the indexes serve whatever
  // the arrays hold: plans made once, not guessed per call (a custom plan may take a long array
  // for a reason to read the whole table).
  std::string settings = "SET plan_cache_mode = force_generic_plan";
  if (timeouts_.lockMilliseconds > 0) {
    settings += "; SET lock_timeout = " + std::to_string(timeouts_.lockMilliseconds);
  }
  if (timeouts_.statementMilliseconds > 0) {
    settings += "; SET statement_timeout = " + std::to_string(timeouts_.statementMilliseconds);
  }
  Result set = Execute(settings.c_str());
  if (!set.Is(PGRES_COMMAND_OK)) return Fail("cannot set up the connection", set.get());
  return 0;
}

int PostgresRecordStore::Ready() {
  // A database that restarted since the last call has closed this connection: what it sent
  // then, and the end of the stream after it, are read now, before a statement is lost on it.
  for (int reads = 0; reads < 4 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
    pollfd readable{PQsocket(conn_), POLLIN, 0};
    if (poll(&readable, 1, 0) != 1 || PQconsumeInput(conn_) != 1) break;
  }
  if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) return 0;
  return Connect();
}

int PostgresRecordStore::Fail(const char* what, const pg_result* result) {
  std::string message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message.empty()) message = PQerrorMessage(conn_);
  // One line for the server's log: libpq's messages end, and may go on, on lines of their own.
  std::string line;
  for (char c : message) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  error_ = std::string(what) + ": " + line;
  return -1;
}

PostgresRecordStore::Result PostgresRecordStore::Run(Statement statement,
                                                     const std::vector<std::string>& parameters) {
  // A database that restarted may close the connection after Ready() looked: a statement
  // outside a transaction is then run once more on a new connection (nothing of it was kept).
  const bool idle = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  {
    Result result = RunOnce(statement, parameters);
    if (!idle || result.Is(PGRES_TUPLES_OK) || result.Is(PGRES_COMMAND_OK) ||
        PQstatus(conn_) != CONNECTION_BAD || Connect() != 0) {
      return result;
    }
  }
  return RunOnce(statement, parameters);
}

PostgresRecordStore::Result PostgresRecordStore::RunOnce(
    Statement statement, const std::vector<std::string>& parameters) {
  const std::string name = "harkwell_" + std::to_string(int(statement));
  if (!prepared_[statement]) {
    Result prepared(PQprepare(conn_, name.c_str(), kStatementText[statement].c_str(), 0, nullptr));
    if (!prepared.Is(PGRES_COMMAND_OK)) return prepared;
    prepared_[statement] = true;
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats(parameters.size(), 1);
  for (const std::string& parameter : parameters) {
    values.push_back(parameter.data());
    lengths.push_back(int(parameter.size()));
  }
  return Result(PQexecPrepared(conn_, name.c_str(), int(parameters.size()), values.data(),
                               lengths.data(), formats.data(), 1));
}

PostgresRecordStore::Result PostgresRecordStore::Execute(const char* sql) {
  return Result(PQexec(conn_, sql));
}

int PostgresRecordStore::ReadSchemaVersion(int* version) {
  if (Ready() != 0) return -1;
  return ReadVersion(version);
}

int PostgresRecordStore::ReadVersion(int* version) {
  Result exists = Execute("SELECT to_regclass('schema_version') IS NOT NULL");
  if (!exists.Is(PGRES_TUPLES_OK) || exists.rows() != 1) {
    return Fail("cannot read the schema version", exists.get());
  }
  if (exists.value(0, 0)[0] != 't') {
    *version = 0;
    return 0;
  }
  Result read = Execute("SELECT max(version) FROM schema_version");
  if (!read.Is(PGRES_TUPLES_OK) || read.rows() != 1 || PQgetisnull(read.get(), 0, 0)) {
    error_ = "the schema_version table holds no version";
    return -1;
  }
  *version = atoi(read.value(0, 0));
  return 0;
}

int PostgresRecordStore::UpgradeSchema(const IndexEntriesOf&) {
  if (Ready() != 0) return -1;
  Transaction transaction(*this);
  if (!transaction.begun()) return -1;
  Result locked = Execute(kSchemaLock);
  if (!locked.Is(PGRES_TUPLES_OK)) return Fail("cannot lock the schema", locked.get());
  int version = 0;
  if (ReadVersion(&version) != 0) return -1;
  if (version == kSchemaVersion) return transaction.Commit("cannot read the schema");
  if (version > kSchemaVersion) {
    error_ = "the database has schema version " + std::to_string(version) +
             ", newer than this server's " + std::to_string(kSchemaVersion);
    return -1;
  }
  // Text columns hold UTF-8; a database that would convert it to another encoding could refuse
  // a title.
  Result encoding = Execute(
      "SELECT pg_encoding_to_char(encoding) FROM pg_database"
      " WHERE datname = current_database()");
  if (!encoding.Is(PGRES_TUPLES_OK) || encoding.rows() != 1) {
    return Fail("cannot read the database's encoding", encoding.get());
  }
  const std::string name = encoding.value(0, 0);
  if (name != "UTF8" && name != "SQL_ASCII") {
    error_ = "the database's encoding is " + name + "; make it with UTF8 (createdb -E UTF8)";
    return -1;
  }
  // PostgreSQL databases start at version 2 (there was never a version 1 of them) and take
  // every step from there.
  if (version == 0) {
    Result made = Execute(kSchema2);
    if (!made.Is(PGRES_COMMAND_OK)) return Fail("cannot make the schema", made.get());
  }
  if (version < 3) {
    Result added = Execute(kAddSources);
    if (!added.Is(PGRES_COMMAND_OK)) return Fail("cannot add the uploads' sources", added.get());
  }
  if (version < 4) {
    Result added = Execute(kAddPairIndex);
    if (!added.Is(PGRES_COMMAND_OK)) return Fail("cannot add the pair index", added.get());
  }
  const std::string mark = "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (" +
                           std::to_string(kSchemaVersion) + ")";
  Result marked = Execute(mark.c_str());
  if (!marked.Is(PGRES_COMMAND_OK)) return Fail("cannot make the schema", marked.get());
  return transaction.Commit("cannot commit the schema");
}

int PostgresRecordStore::StoreUploads(const NewUpload* uploads, size_t count, Duplicates duplicates,
                                      std::vector<bool>* kept) {
  kept->assign(count, false);
  // Within the batch the first of each record, or of each track and source, is the one sent;
  // the database rules on those. One statement does not see the rows it inserts itself: several
  // uploads of one track go in rounds, the second of each track in the round after the first.
  std::vector<std::vector<size_t>> rounds;
  std::set<std::string> seen;
  std::map<std::string, size_t> ofTrack;
  for (size_t i = 0; i < count; ++i) {
    const NewUpload& upload = uploads[i];
    const std::string& trackId = upload.record->trackId;
    const std::string what =
        duplicates == Duplicates::kSameTrack
            ? trackId + (upload.source.trusted ? "+" : "-") + upload.source.name
            : std::string(reinterpret_cast<const char*>(upload.bytes), upload.size);
    if (!seen.insert(what).second) continue;
    const size_t round = duplicates == Duplicates::kSameTrack ? ofTrack[trackId]++ : 0;
    if (rounds.size() <= round) rounds.resize(round + 1);
    rounds[round].push_back(i);
  }
  if (rounds.empty()) return 0;
  if (Ready() != 0) return -1;
  return StoreRounds(uploads, rounds, duplicates, kept);
}

int PostgresRecordStore::StoreRounds(const NewUpload* uploads,
                                     const std::vector<std::vector<size_t>>& rounds,
                                     Duplicates duplicates, std::vector<bool>* kept) {
  Transaction transaction(*this);
  if (!transaction.begun()) return -1;
  // Every server takes the locks of its batch in the same order, so none waits on another
  // that waits on it.
  std::vector<int64_t> lockKeys;
  for (const std::vector<size_t>& round : rounds) {
    for (size_t i : round) lockKeys.push_back(LockKey(uploads[i].record->trackId));
  }
  std::sort(lockKeys.begin(), lockKeys.end());
  lockKeys.erase(std::unique(lockKeys.begin(), lockKeys.end()), lockKeys.end());
  PgArray locks(PgType::kInt8);
  for (int64_t key : lockKeys) locks.AddInt8(key);
  Result locked = Run(kLockTracks, {locks.Encode()});
  if (!locked.Is(PGRES_TUPLES_OK)) return Fail("cannot lock the tracks", locked.get());

  std::vector<Posting> rows, pairRows;
  std::vector<size_t> storedUploads;
  for (const std::vector<size_t>& candidates : rounds) {
    Result ids = Run(kNewIds, {PgInt4(int32_t(candidates.size()))});
    if (!ids.Is(PGRES_TUPLES_OK) || size_t(ids.rows()) != candidates.size()) {
      return Fail("cannot number the uploads", ids.get());
    }
    std::vector<PgArray> columns;
    columns.emplace_back(PgType::kInt8);
    columns.emplace_back(PgType::kText);
    for (int c = 0; c < kInfoColumnCount; ++c) columns.emplace_back(PgType::kText);
    columns.emplace_back(PgType::kInt4);
    columns.emplace_back(PgType::kBytea);
    columns.emplace_back(PgType::kText);
    columns.emplace_back(PgType::kBool);
    std::vector<int64_t> uploadIds;
    for (size_t n = 0; n < candidates.size(); ++n) {
      const NewUpload& upload = uploads[candidates[n]];
      const CheckedRecord& record = *upload.record;
      uploadIds.push_back(ReadPgInt8(ids.value(int(n), 0)));
      size_t c = 0;
      columns[c++].AddInt8(uploadIds.back());
      columns[c++].AddBytes(record.trackId.data(), record.trackId.size());
      for (const auto& [key, column] : kInfoColumns) {
        const std::optional<std::string> value = Info(record, key);
        if (value && IsUtf8Text(*value)) {
          columns[c++].AddBytes(value->data(), value->size());
        } else {
          columns[c++].AddNull();
        }
      }
      columns[c++].AddInt4(int32_t(record.events.size()));
      columns[c++].AddBytes(upload.bytes, upload.size);
      // A source is an address or "import": text, whatever the client sent.
      columns[c++].AddBytes(upload.source.name.data(), upload.source.name.size());
      const char trusted = upload.source.trusted ? 1 : 0;
      columns[c++].AddBytes(&trusted, 1);
    }
    std::vector<std::string> parameters;
    for (const PgArray& column : columns) parameters.push_back(column.Encode());
    parameters.push_back(std::string(1, duplicates == Duplicates::kSameTrack ? 1 : 0));
    Result inserted = Run(kInsertUploads, parameters);
    if (!inserted.Is(PGRES_TUPLES_OK)) return Fail("cannot store the uploads", inserted.get());
    std::set<int64_t> stored;
    for (int row = 0; row < inserted.rows(); ++row) {
      stored.insert(ReadPgInt8(inserted.value(row, 0)));
    }
    for (size_t n = 0; n < candidates.size(); ++n) {
      if (stored.count(uploadIds[n]) == 0) continue;
      storedUploads.push_back(candidates[n]);
      const NewUpload& upload = uploads[candidates[n]];
      for (const IndexEntry& entry : *upload.entries) {
        rows.push_back(Posting{entry.key, uploadIds[n], entry.frame});
      }
      if (upload.pairs == nullptr) continue;
      for (const IndexEntry& pair : *upload.pairs) {
        pairRows.push_back(Posting{pair.key, uploadIds[n], pair.frame});
      }
    }
  }
  if (InsertIndexRows(kInsertKeys, &rows) != 0 ||
      InsertIndexRows(kInsertPairKeys, &pairRows) != 0) {
    return -1;
  }
  if (transaction.Commit("cannot commit the uploads") != 0) return -1;
  for (size_t i : storedUploads) (*kept)[i] = true;
  return 0;
}

int PostgresRecordStore::InsertIndexRows(Statement statement, std::vector<Posting>* rows) {
  if (rows->empty()) return 0;
  // In key order, as the index keeps them: each of its pages is visited once.
  std::sort(rows->begin(), rows->end(),
            [](const Posting& a, const Posting& b) { return int32_t(a.key) < int32_t(b.key); });
  PgArray keys(PgType::kInt4), frames(PgType::kInt4), owners(PgType::kInt8);
  for (const Posting& row : *rows) {
    keys.AddInt4(int32_t(row.key));  // keys above 2^31 keep their bits in a signed column
    frames.AddInt4(row.frame);
    owners.AddInt8(row.upload);
  }
  Result indexed = Run(statement, {keys.Encode(), frames.Encode(), owners.Encode()});
  if (!indexed.Is(PGRES_COMMAND_OK)) return Fail("cannot index the uploads", indexed.get());
  return 0;
}

int PostgresRecordStore::WantTracks(const std::vector<std::string>& trackIds,
                                    const UploadSource& source, std::vector<bool>* wanted) {
  // A track with no upload stored is wanted from anyone.
  wanted->assign(trackIds.size(), true);
  if (trackIds.empty()) return 0;
  if (Ready() != 0) return -1;
  PgArray ids(PgType::kText);
  for (const std::string& id : trackIds) ids.AddBytes(id.data(), id.size());
  Result found = Run(kTrackStates, {ids.Encode(), source.name});
  if (!found.Is(PGRES_TUPLES_OK)) return Fail("cannot look up tracks", found.get());
  for (int row = 0; row < found.rows(); ++row) {
    const int64_t position = ReadPgInt8(found.value(row, 0));
    if (position >= 1 && size_t(position) <= trackIds.size()) {
      (*wanted)[size_t(position - 1)] =
          TrackWanted(source, ReadPgInt8(found.value(row, 1)), found.value(row, 2)[0] != 0,
                      found.value(row, 3)[0] != 0);
    }
  }
  return 0;
}

int PostgresRecordStore::LoadTrackUploads(const std::string& trackId, size_t limit,
                                          bool* confirmed, std::vector<TrackUpload>* out) {
  if (Ready() != 0) return -1;
  Result state = Run(kTrackConfirmed, {trackId});
  if (!state.Is(PGRES_TUPLES_OK) || state.rows() != 1) {
    return Fail("cannot read the track", state.get());
  }
  *confirmed = state.value(0, 0)[0] != 0;
  if (*confirmed) return 0;
  std::string count(8, '\0');
  const uint64_t bounded = std::min<uint64_t>(limit, uint64_t(INT64_MAX));
  for (int i = 0; i < 8; ++i) count[size_t(i)] = char(bounded >> (56 - 8 * i));
  Result found = Run(kLoadTrack, {trackId, count});
  if (!found.Is(PGRES_TUPLES_OK)) return Fail("cannot read the track", found.get());
  CheckedRecord record;
  std::string problem;
  for (int row = 0; row < found.rows(); ++row) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(found.value(row, 3));
    if (CheckRecord(bytes, size_t(found.length(row, 3)), &record, &problem) != 0) {
      continue;  // no events to compare with
    }
    out->push_back(TrackUpload{ReadPgInt8(found.value(row, 0)),
                               std::string(found.value(row, 1), size_t(found.length(row, 1))),
                               found.value(row, 2)[0] != 0, std::move(record.events)});
  }
  return 0;
}

int PostgresRecordStore::ConfirmUploads(const std::vector<int64_t>& uploads) {
  if (uploads.empty()) return 0;
  if (Ready() != 0) return -1;
  PgArray ids(PgType::kInt8);
  for (int64_t upload : uploads) ids.AddInt8(upload);
  Result updated = Run(kConfirmUploads, {ids.Encode()});
  if (!updated.Is(PGRES_COMMAND_OK)) return Fail("cannot confirm uploads", updated.get());
  return 0;
}

int PostgresRecordStore::LookupKeys(const std::vector<uint32_t>& keys,
                                    std::vector<Posting>* postings) {
  return LookupIn(kLookupKeys, keys, postings);
}

int PostgresRecordStore::LookupPairKeys(const std::vector<uint32_t>& keys,
                                        std::vector<Posting>* postings) {
  return LookupIn(kLookupPairKeys, keys, postings);
}

int PostgresRecordStore::LookupIn(Statement statement, const std::vector<uint32_t>& keys,
                                  std::vector<Posting>* postings) {
  if (keys.empty()) return 0;
  if (Ready() != 0) return -1;
  PgArray array(PgType::kInt4);
  for (uint32_t key : keys) array.AddInt4(int32_t(key));
  Result found = Run(statement, {array.Encode()});
  if (!found.Is(PGRES_TUPLES_OK)) return Fail("cannot look up the index", found.get());
  const size_t end = postings->size() + kMaxPostingsPerLookup;
  for (int row = 0; row < found.rows() && postings->size() < end; ++row) {
    const auto key = uint32_t(ReadPgInt4(found.value(row, 0)));
    postings->push_back(Posting{key, ReadPgInt8(found.value(row, 1)),
                                ReadPgInt4(found.value(row, 2))});
  }
  return 0;
}

int PostgresRecordStore::LoadUploadEvents(const std::vector<int64_t>& uploads,
                                          std::vector<UploadEvents>* out) {
  if (uploads.empty()) return 0;
  if (Ready() != 0) return -1;
  PgArray ids(PgType::kInt8);
  for (int64_t upload : uploads) ids.AddInt8(upload);
  Result found = Run(kLoadUploads, {ids.Encode()});
  if (!found.Is(PGRES_TUPLES_OK)) return Fail("cannot read uploads", found.get());
  CheckedRecord record;
  std::string problem;
  for (int row = 0; row < found.rows(); ++row) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(found.value(row, 1));
    if (CheckRecord(bytes, size_t(found.length(row, 1)), &record, &problem) != 0) {
      continue;  // no events to compare with
    }
    UploadEvents events;
    events.upload = ReadPgInt8(found.value(row, 0));
    events.trackId = record.trackId;
    events.artist = Info(record, "Artist").value_or("");
    events.title = Info(record, "Title").value_or("");
    events.events = std::move(record.events);
    events.confirmed = found.value(row, 2)[0] != 0;
    out->push_back(std::move(events));
  }
  return 0;
}

int PostgresRecordStore::ListUploads(const std::function<int(const UploadListing&)>& each) {
  if (Ready() != 0) return -1;
  // Row by row: a listing of millions of uploads is never held whole.
  if (PQsendQueryParams(conn_,
                        "SELECT record, to_char(received AT TIME ZONE 'UTC',"
                        " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), coalesce(source, ''), confirmed"
                        " FROM uploads ORDER BY id",
                        0, nullptr, nullptr, nullptr, nullptr, 1) != 1) {
    return Fail("cannot list uploads");
  }
  PQsetSingleRowMode(conn_);
  int status = 0;
  CheckedRecord record;
  std::string problem;
  while (PGresult* next = PQgetResult(conn_)) {
    Result result(next);
    if (status != 0) continue;  // the rest is read and dropped
    if (!result.Is(PGRES_SINGLE_TUPLE) && !result.Is(PGRES_TUPLES_OK)) {
      status = Fail("cannot list uploads", result.get());
      continue;
    }
    for (int row = 0; row < result.rows() && status == 0; ++row) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(result.value(row, 0));
      const size_t size = size_t(result.length(row, 0));
      UploadListing line{};
      if (CheckRecord(bytes, size, &record, &problem) == 0) {
        line.trackId = record.trackId;
        line.artist = Info(record, "Artist");
        line.title = Info(record, "Title");
        line.album = Info(record, "Album");
        line.genre = Info(record, "Genre");
        line.duration = Info(record, "Duration");
        line.eventCount = int64_t(record.events.size());
      }
      line.recordBytes = int64_t(size);
      line.received = result.value(row, 1);
      line.source.assign(result.value(row, 2), size_t(result.length(row, 2)));
      line.confirmed = result.value(row, 3)[0] != 0;
      status = each(line);
    }
  }
  return status;
}

int PostgresRecordStore::CountIndexRows(int64_t* rows) {
  if (Ready() != 0) return -1;
  Result counted(PQexecParams(conn_, "SELECT count(*) FROM event_keys", 0, nullptr, nullptr,
                              nullptr, nullptr, 1));
  if (!counted.Is(PGRES_TUPLES_OK) || counted.rows() != 1) {
    return Fail("cannot count the index", counted.get());
  }
  *rows = ReadPgInt8(counted.value(0, 0));
  return 0;
}

int PostgresRecordStore::CountStoredRows(int64_t* uploads, int64_t* indexRows) {
  if (Ready() != 0) return -1;
  Result counted(PQexecParams(
      conn_,
      "SELECT coalesce(sum(n_live_tup) FILTER (WHERE relid = 'uploads'::regclass), 0)::int8,"
      " coalesce(sum(n_live_tup) FILTER (WHERE relid = 'event_keys'::regclass), 0)::int8"
      " FROM pg_stat_user_tables",
      0, nullptr, nullptr, nullptr, nullptr, 1));
  if (!counted.Is(PGRES_TUPLES_OK) || counted.rows() != 1) {
    return Fail("cannot count what is stored", counted.get());
  }
  *uploads = ReadPgInt8(counted.value(0, 0));
  *indexRows = ReadPgInt8(counted.value(0, 1));
  return 0;
}

}  // namespace harkwell_server
