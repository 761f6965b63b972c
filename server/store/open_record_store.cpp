#include "server/store/open_record_store.h"

#include "server/store/postgres_record_store.h"
#include "server/store/sqlite_record_store.h"

namespace harkwell_server {

namespace {

template <typename Store, typename... Settings>
int Open(const std::string& db, std::unique_ptr<RecordStore>* store, std::string* error,
         Settings... settings) {
  auto opened = std::make_unique<Store>(db, settings...);
  if (!opened->ok()) {
    *error = opened->error();
    return -1;
  }
  *store = std::move(opened);
  return 0;
}

}  // namespace

int OpenRecordStore(const std::string& db, std::unique_ptr<RecordStore>* store,
                    std::string* error, PostgresTimeouts timeouts) {
  return IsPostgresUri(db) ? Open<PostgresRecordStore>(db, store, error, timeouts)
                           : Open<SqliteRecordStore>(db, store, error);
}

std::string PrintableDb(const std::string& db) {
  if (!IsPostgresUri(db)) return db;
  std::string printable = db;
  // postgresql://user:password@host/...
  const size_t start = printable.find("://") + 3;
  const size_t at = printable.find('@', start);
  if (at != std::string::npos && at < printable.find('/', start)) {
    const size_t colon = printable.find(':', start);
    if (colon < at) printable.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=...&...
  for (size_t key = printable.find("password="); key != std::string::npos;
       key = printable.find("password=", key + 1)) {
    const size_t value = key + 9;
    const size_t end = printable.find('&', value);
    printable.replace(value, (end == std::string::npos ? printable.size() : end) - value, "***");
  }
  return printable;
}

}  // namespace harkwell_server
