// The store that a --db value names: a PostgreSQL database for a postgresql:// or postgres://
// URI, else a SQLite file.
#pragma once

#include <memory>
#include <string>

#include "server/store/postgres_record_store.h"
#include "server/store/record_store.h"

namespace harkwell_server {

// 0 with `store` connected, or -1 with `error`. `timeouts` bound a PostgreSQL store's calls.
int OpenRecordStore(const std::string& db, std::unique_ptr<RecordStore>* store, std::string* error,
                    PostgresTimeouts timeouts = {});

// `db` fit for a message: a password in a URI is shown as "***".
std::string PrintableDb(const std::string& db);

}  // namespace harkwell_server
