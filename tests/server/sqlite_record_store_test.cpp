#include "server/store/sqlite_record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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

}  // namespace
}  // namespace harkwell_server
