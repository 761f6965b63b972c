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

// One checked record with its bytes and index rows, ready for StoreUploads.
struct Upload {
  Upload(const std::string& id, const std::string& title, std::vector<RecordEvent> events)
      : bytes(RecordBytes(id, "Band", title, events)) {
    std::string problem;
    EXPECT_EQ(CheckRecord(data(), bytes.size(), &record, &problem), 0) << problem;
    AddIndexEntries(record, &entries);
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  NewUpload row() const { return NewUpload{&record, data(), bytes.size(), &entries}; }

  std::string bytes;
  CheckedRecord record;
  std::vector<IndexEntry> entries;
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

TEST(SqliteRecordStore, CreatesItsSchemaOnceAndRefusesANewerOne) {
  TempDatabase db;
  {
    SqliteRecordStore store(db.path());
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(Version(store), 0);
    ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0) << store.error();
    EXPECT_EQ(Version(store), kSchemaVersion);
    EXPECT_EQ(store.UpgradeSchema(kEntriesOf), 0) << store.error();
    EXPECT_EQ(Version(store), kSchemaVersion);
  }
  Sql(db.path(), "UPDATE schema_version SET version = 3");
  SqliteRecordStore store(db.path());
  EXPECT_EQ(store.UpgradeSchema(kEntriesOf), -1);
  EXPECT_NE(store.error().find("newer"), std::string::npos) << store.error();
  EXPECT_EQ(Version(store), 3);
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

TEST(SqliteRecordStore, StoresABatchWithItsIndexRowsOrNothing) {
  TempDatabase db;
  SqliteRecordStore store(db.path());
  ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0);
  const Upload a("00000000000000a1", "A", MakeEvents(10, 20, 12, 1));
  const Upload b("00000000000000b2", "B", MakeEvents(12, 20, 12, 2));
  const NewUpload first[] = {a.row(), b.row()};
  ASSERT_EQ(store.StoreUploads(first, 2), 0) << store.error();
  EXPECT_EQ(IndexRows(store), int64_t(a.entries.size() + b.entries.size()));

  // The index refuses the last row of the batch's second upload, after everything else of
  // the batch went in: the whole batch is rolled back.
  const Upload c("00000000000000c3", "C", MakeEvents(8, 20, 12, 3));
  const Upload d("00000000000000d4", "D", MakeEvents(9, 20, 12, 4));
  Sql(db.path(), "CREATE TRIGGER refuse BEFORE INSERT ON event_keys WHEN NEW.key = " +
                     std::to_string(d.entries.back().key) + " AND NEW.frame = " +
                     std::to_string(d.entries.back().frame) +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const NewUpload second[] = {c.row(), d.row()};
  EXPECT_EQ(store.StoreUploads(second, 2), -1);
  EXPECT_NE(store.error().find("refused"), std::string::npos) << store.error();
  EXPECT_EQ(Titles(store), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(IndexRows(store), int64_t(a.entries.size() + b.entries.size()));
}

TEST(SqliteRecordStore, AnswersWhatTheProtocolAndIdentificationAsk) {
  TempDatabase db;
  SqliteRecordStore store(db.path());
  ASSERT_EQ(store.UpgradeSchema(kEntriesOf), 0);
  const Upload a("00000000000000a1", "Song A", MakeEvents(10, 30, 7, 1));
  const NewUpload row = a.row();
  ASSERT_EQ(store.StoreUploads(&row, 1), 0);

  std::vector<bool> stored;
  ASSERT_EQ(store.FindTracks({"0000000000000099", "00000000000000a1"}, &stored), 0);
  EXPECT_EQ(stored, (std::vector<bool>{false, true}));

  std::vector<Posting> postings;
  ASSERT_EQ(store.LookupKeys({a.entries[5].key, 0x03ffffff}, &postings), 0);
  ASSERT_EQ(postings.size(), 1u);
  EXPECT_EQ(postings[0].key, a.entries[5].key);
  EXPECT_EQ(postings[0].frame, 30 + 7);  // entry 5 is the second event's (4 keys an event)

  std::vector<UploadEvents> uploads;
  ASSERT_EQ(store.LoadUploadEvents({postings[0].upload, 999}, &uploads), 0);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].trackId, "00000000000000a1");
  EXPECT_EQ(uploads[0].artist, "Band");
  EXPECT_EQ(uploads[0].title, "Song A");
  ASSERT_EQ(uploads[0].events.size(), 10u);
  EXPECT_EQ(uploads[0].events[9].startFrame, 30 + 9 * 7);
}

}  // namespace
}  // namespace harkwell_server
