#include "server/store/sqlite_record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "server/index/event_keys.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {
namespace {

// The index rows of the real key design.
const IndexEntriesOf kEntriesOf = [](const CheckedRecord& record,
                                     std::vector<IndexEntry>* entries) {
  AddIndexEntries(record, entries);
};

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << "\n" << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

int Version(RecordStore& store) {
  int version = -1;
  EXPECT_EQ(store.ReadSchemaVersion(&version), 0) << store.error();
  return version;
}

int64_t IndexRows(RecordStore& store) {
  int64_t rows = -1;
  EXPECT_EQ(store.CountIndexRows(&rows), 0) << store.error();
  return rows;
}

std::vector<std::string> Titles(RecordStore& store) {
  std::vector<std::string> titles;
  EXPECT_EQ(store.ListUploads([&](const UploadListing& upload) {
              titles.push_back(upload.title.value_or("?"));
              return 0;
            }),
            0);
  return titles;
}

TEST(SqliteRecordStore, IndexesTheRecordsOfAnOlderDatabaseOnce) {
  TempDatabase db;
  // The database as the server made it before the index: the uploads table alone.
  Sql(db.path(),
      "CREATE TABLE uploads (id INTEGER PRIMARY KEY, track_id TEXT NOT NULL, analyser TEXT,"
      " tag_kind TEXT, title TEXT, artist TEXT, composer TEXT, album TEXT, genre TEXT, year TEXT,"
      " track_number TEXT, cddb_ids TEXT, duration TEXT, events TEXT NOT NULL,"
      " record BLOB NOT NULL, received TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ',"
      " 'now'))); CREATE INDEX uploads_track ON uploads (track_id);");
  const Upload old("0123456789abcdef", "Old Song", MakeEvents(30));
  std::string hex;
  for (char c : old.bytes) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", uint8_t(c));
    hex += pair;
  }
  Sql(db.path(), "INSERT INTO uploads (track_id, title, events, record) VALUES"
                 " ('0123456789abcdef', 'Old Song', '[]', x'" + hex + "'),"
                 " ('fedcba9876543210', 'Damaged', '[]', x'00')");

  SqliteRecordStore store(db.path());
  EXPECT_EQ(Version(store), 1);
  ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0) << store.error();
  EXPECT_EQ(Version(store), kSchemaVersion);
  EXPECT_EQ(IndexRows(store), int64_t(old.entries.size()));  // the damaged record has none
  std::vector<Posting> postings;
  ASSERT_EQ(store.LookupKeys({old.entries[40].key}, &postings), 0);
  ASSERT_EQ(postings.size(), 1u);
  EXPECT_EQ(postings[0].upload, 1);
  EXPECT_EQ(postings[0].frame, old.entries[40].frame);
  ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0);
  EXPECT_EQ(IndexRows(store), int64_t(old.entries.size()));  // not indexed twice
  EXPECT_EQ(Titles(store), (std::vector<std::string>{"Old Song", "Damaged"}));
}

// The default file system of SQLite with every file's syncs counted: made the default while it
// lives, so that a store opened meanwhile syncs through it.
class CountingSyncs {
 public:
  CountingSyncs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "counting-syncs";
    vfs_.xOpen = Open;
    sqlite3_vfs_register(&vfs_, 1);
    syncs_ = 0;
  }
  ~CountingSyncs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  CountingSyncs(const CountingSyncs&) = delete;
  CountingSyncs& operator=(const CountingSyncs&) = delete;

  static int syncs() { return syncs_; }
  static void Reset() { syncs_ = 0; }

 private:
  // Each file keeps the real methods but for xSync, which counts and passes the call on.
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
    const int status = real_->xOpen(real_, name, file, flags, outFlags);
    if (status != SQLITE_OK || file->pMethods == nullptr) return status;
    auto [methods, made] = Methods().try_emplace(file->pMethods, *file->pMethods);
    if (made) methods->second.xSync = Sync;
    file->pMethods = &methods->second;
    return status;
  }
  static int Sync(sqlite3_file* file, int flags) {
    ++syncs_;
    for (const auto& [real, counting] : Methods()) {
      if (&counting == file->pMethods) return real->xSync(file, flags);
    }
    return SQLITE_IOERR_FSYNC;
  }
  static std::map<const sqlite3_io_methods*, sqlite3_io_methods>& Methods() {
    static std::map<const sqlite3_io_methods*, sqlite3_io_methods> methods;
    return methods;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline int syncs_ = 0;
  sqlite3_vfs vfs_;
};

// A stored upload is on disk when the store says so: the commit syncs the log, as a WAL
// database does only with synchronous=FULL (NORMAL syncs at checkpoints, and a power cut loses
// the last commits).
TEST(SqliteRecordStore, SyncsEveryCommit) {
  TempDatabase db;
  CountingSyncs counting;
  SqliteRecordStore store(db.path());
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0) << store.error();
  for (int n = 0; n < 3; ++n) {
    const Upload upload("00000000000000a" + std::to_string(n), "Song", MakeEvents(20));
    const NewUpload row = upload.row();
    std::vector<bool> kept;
    CountingSyncs::Reset();
    ASSERT_EQ(store.StoreUploads(&row, 1, Duplicates::kSameRecord, &kept), 0) << store.error();
    EXPECT_GE(CountingSyncs::syncs(), 1) << "upload " << n;
  }
}

}  // namespace
}  // namespace harkwell_server
