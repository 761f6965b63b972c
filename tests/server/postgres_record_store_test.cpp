#include "server/store/postgres_record_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/store/postgres_binary.h"
#include "tests/server/store_fixture.h"

namespace harkwell_server {
namespace {

TEST(PostgresRecordStore, TellsURIsFromFilesAndHidesPasswords) {
  const struct {
    const char* db;
    bool postgres;
    const char* printable;
  } cases[] = {
      {"records.db", false, "records.db"},
      {"postgresql.db", false, "postgresql.db"},
      {"/var/lib/postgres://x", false, "/var/lib/postgres://x"},
      {"postgresql://db.example/harkwell", true, "postgresql://db.example/harkwell"},
      {"postgres://hw:secret@db.example:5433/harkwell", true,
       "postgres://hw:***@db.example:5433/harkwell"},
      {"postgresql://hw@db.example/harkwell?password=secret&sslmode=require", true,
       "postgresql://hw@db.example/harkwell?password=***&sslmode=require"},
      {"postgresql:///harkwell?host=/tmp/pg&user=hw", true,
       "postgresql:///harkwell?host=/tmp/pg&user=hw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPostgresUri(c.db), c.postgres) << c.db;
    EXPECT_EQ(PrintableDb(c.db), c.printable) << c.db;
  }
}

TEST(PostgresRecordStore, EncodesArraysAsArraySendDoes) {
  PgArray ints(PgType::kInt4);
  ints.AddInt4(1);
  ints.AddInt4(-2);
  EXPECT_EQ(ints.Encode(), std::string("\0\0\0\x01"  // one dimension
                                       "\0\0\0\0"    // no null
                                       "\0\0\0\x17"  // int4
                                       "\0\0\0\x02"  // two elements
                                       "\0\0\0\x01"  // from 1
                                       "\0\0\0\x04\0\0\0\x01"
                                       "\0\0\0\x04\xff\xff\xff\xfe",
                                       36));
  PgArray texts(PgType::kText);
  texts.AddBytes("ab", 2);
  texts.AddNull();
  EXPECT_EQ(texts.Encode(), std::string("\0\0\0\x01\0\0\0\x01\0\0\0\x19\0\0\0\x02\0\0\0\x01"
                                        "\0\0\0\x02"
                                        "ab"
                                        "\xff\xff\xff\xff",
                                        30));
  EXPECT_EQ(PgArray(PgType::kInt8).Encode(), std::string("\0\0\0\0\0\0\0\0\0\0\0\x14", 12));
  EXPECT_EQ(ReadPgInt8("\xff\xff\xff\xff\xff\xff\xff\xfe"), -2);
}

// What only a PostgreSQL store does; run when a server is at hand.
class PostgresStore : public testing::TestWithParam<std::string> {
 protected:
  TestDatabase db_{GetParam()};
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PostgresStore);

TEST_P(PostgresStore, ConnectsAgainWhenTheDatabaseClosedItsConnection) {
  std::unique_ptr<RecordStore> store = db_.Open();
  ASSERT_EQ(store->UpgradeSchema({}), 0) << store->error();
  std::vector<bool> stored;
  ASSERT_EQ(store->WantTracks({"00000000000000a1"}, UploadSource{"192.0.2.7"}, &stored), 0) << store->error();
  // As a restart of the database does: every connection of this database ends.
  const std::string others =
      "FROM pg_stat_activity WHERE datname = current_database()"
      " AND pid <> pg_backend_pid()";
  db_.Sql("SELECT pg_terminate_backend(pid) " + others);
  for (int wait = 0; wait < 500 && db_.Sql("SELECT count(*) " + others) != "0"; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(store->WantTracks({"00000000000000a1"}, UploadSource{"192.0.2.7"}, &stored), 0) << store->error();
  const Upload a("00000000000000a1", "A", MakeEvents(10));
  const NewUpload row = a.row();
  std::vector<bool> kept;
  ASSERT_EQ(store->StoreUploads(&row, 1, Duplicates::kSameTrack, &kept), 0) << store->error();
  EXPECT_EQ(kept, std::vector<bool>{true});
}

TEST_P(PostgresStore, KeepsInfoInTextColumnsWhenItIsText) {
  std::unique_ptr<RecordStore> store = db_.Open();
  ASSERT_EQ(store->UpgradeSchema({}), 0) << store->error();
  const Upload utf8("00000000000000a1", "Caf\xc3\xa9", MakeEvents(5));
  const Upload latin1("00000000000000b2", "Caf\xe9", MakeEvents(5));
  const Upload nul("00000000000000c3", std::string("Nul\0", 4), MakeEvents(5));
  const NewUpload rows[] = {utf8.row(), latin1.row(), nul.row()};
  std::vector<bool> kept;
  ASSERT_EQ(store->StoreUploads(rows, 3, Duplicates::kSameTrack, &kept), 0) << store->error();
  EXPECT_EQ(db_.Sql("SELECT string_agg(coalesce(title, '-'), ',' ORDER BY id) FROM uploads"),
            "Caf\xc3\xa9,-,-");
  EXPECT_EQ(db_.Sql("SELECT count(*) FROM uploads WHERE artist = 'Band'"), "3");
}

TEST_P(PostgresStore, MakesItsSchemaOnlyInAUtf8Database) {
  const std::string name = db_.Sql("SELECT current_database()") + "_latin1";
  db_.Sql("CREATE DATABASE " + name +
          " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  {
    PostgresRecordStore store(db_.db() + "&dbname=" + name);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(store.UpgradeSchema({}), -1);
    EXPECT_NE(store.error().find("UTF8"), std::string::npos) << store.error();
    int version = -1;
    ASSERT_EQ(store.ReadSchemaVersion(&version), 0);
    EXPECT_EQ(version, 0);
  }
  db_.Sql("DROP DATABASE " + name + " WITH (FORCE)");
}

// A call held up by a peer's lock fails once the wait, or the statement, has lasted its time,
// and the next call after the peer lets go succeeds on the same store.
TEST_P(PostgresStore, ACallHeldByAPeersLockFailsAfterItsTimeout) {
  ASSERT_EQ(db_.Open()->UpgradeSchema({}), 0);
  const Upload upload("00000000000000a1", "A", MakeEvents(10));
  const struct {
    const char* peerHolds;
    PostgresTimeouts timeouts;
    const char* failure;
    bool store;  // stores the upload, else looks its keys up
  } cases[] = {
      {"SELECT pg_advisory_xact_lock(x'00000000000000a1'::int8)", {200, 0}, "lock timeout", true},
      {"LOCK TABLE event_keys", {0, 300}, "statement timeout", false},
  };
  for (const auto& c : cases) {
    PostgresRecordStore store(db_.db(), c.timeouts);
    ASSERT_TRUE(store.ok()) << store.error();
    PGconn* peer = PQconnectdb(db_.db().c_str());
    ASSERT_EQ(PQstatus(peer), CONNECTION_OK) << PQerrorMessage(peer);
    for (const char* sql : {"BEGIN", c.peerHolds}) {
      PGresult* result = PQexec(peer, sql);
      EXPECT_NE(PQresultStatus(result), PGRES_FATAL_ERROR) << PQresultErrorMessage(result);
      PQclear(result);
    }
    const NewUpload row = upload.row();
    std::vector<bool> kept;
    std::vector<Posting> postings;
    auto call = [&] {
      return c.store ? store.StoreUploads(&row, 1, Duplicates::kSameRecord, &kept)
                     : store.LookupKeys({1, 2, 3}, &postings);
    };
    EXPECT_EQ(call(), -1) << c.peerHolds;
    EXPECT_NE(store.error().find(c.failure), std::string::npos) << store.error();
    PQfinish(peer);
    EXPECT_EQ(call(), 0) << c.peerHolds << ": " << store.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresStore, testing::ValuesIn(PostgresKinds()), KindName);

}  // namespace
}  // namespace harkwell_server
