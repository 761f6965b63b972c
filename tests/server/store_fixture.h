// Throwaway databases of each kind for the store tests: a SQLite file in a temporary folder,
// or a PostgreSQL database made for the test on the server that HARKWELL_TEST_POSTGRES names
// (the URI of a database to connect to first; tests/support/throwaway_postgres.py starts such
// a server and sets it). Without it, only SQLite is tested.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/store/open_record_store.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {

inline const char* TestPostgres() {
  return getenv("HARKWELL_TEST_POSTGRES");
}

// The kinds of store to run a parameterised test on: "SQLite", and "PostgreSQL" when a
// server is at hand.
inline std::vector<std::string> StoreKinds() {
  std::vector<std::string> kinds = {"SQLite"};
  if (TestPostgres() != nullptr) kinds.push_back("PostgreSQL");
  return kinds;
}

// PostgreSQL alone, for what only its store does: nothing when no server is at hand.
inline std::vector<std::string> PostgresKinds() {
  return TestPostgres() ? std::vector<std::string>{"PostgreSQL"} : std::vector<std::string>{};
}

// The test's name suffix: the kind.
inline std::string KindName(const testing::TestParamInfo<std::string>& kind) {
  return kind.param;
}

// SQL run on a PostgreSQL database through its own connection; the first row's first field.
inline std::string PostgresSql(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      << PQresultErrorMessage(result) << sql;
  std::string first =
      status == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
  PQclear(result);
  PQfinish(conn);
  return first;
}

class TestDatabase {
 public:
  explicit TestDatabase(const std::string& kind) : postgres_(kind == "PostgreSQL") {
    static int made = 0;
    if (!postgres_) {
      db_ = sqlite_.path();
      return;
    }
    admin_ = TestPostgres();
    name_ = "harkwell_test_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    PostgresSql(admin_, "CREATE DATABASE " + name_);
    // A connection keyword in the query overrides the URI's own database.
    db_ = admin_ + (admin_.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name_;
  }
  ~TestDatabase() {
    if (postgres_) PostgresSql(admin_, "DROP DATABASE " + name_ + " WITH (FORCE)");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool postgres() const { return postgres_; }
  const std::string& db() const { return db_; }  // the --db value

  std::unique_ptr<RecordStore> Open() const {
    std::unique_ptr<RecordStore> store;
    std::string error;
    EXPECT_EQ(OpenRecordStore(db_, &store, &error), 0) << error;
    return store;
  }

  // SQL run on the database directly; the first row's first field, or "".
  std::string Sql(const std::string& sql) const {
    if (postgres_) return PostgresSql(db_, sql);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    std::string first;
    auto keep = [](void* into, int columns, char** values, char**) {
      auto* text = static_cast<std::string*>(into);
      if (text->empty() && columns > 0 && values[0] != nullptr) *text = values[0];
      return 0;
    };
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &first, &message), SQLITE_OK)
        << (message ? message : "") << "\n"
        << sql;
    sqlite3_free(message);
    sqlite3_close(db);
    return first;
  }

 private:
  bool postgres_;
  TempDatabase sqlite_;
  std::string admin_, name_, db_;
};

}  // namespace harkwell_server
