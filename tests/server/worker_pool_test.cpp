#include "server/net/worker_pool.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <map>

#include "server/http/http_service.h"
#include "server/index/event_keys.h"
#include "server/store/sqlite_record_store.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {
namespace {

TEST(WorkerPool, AJobAbandonedBeforeItStartsIsDroppedUnanswered) {
  TempDatabase db;
  {
    SqliteRecordStore store(db.path());
    ASSERT_EQ(store.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
  }
  ServerCounters counters;
  WorkerPool pool(Policy::kAll, "analysis.example", counters);
  std::string error;
  ASSERT_EQ(pool.Start(1, [&db](WorkerStores* stores, std::string*) {
    stores->store = std::make_unique<SqliteRecordStore>(db.path());
    return 0;
  }, &error), 0) << error;

  const std::string request = "GET /zomelo/zomelo-host HTTP/1.1\r\n\r\n";
  for (const int connection : {1, 2, 3}) {
    Job job{connection, Job::Kind::kHttp, std::vector<uint8_t>(request.begin(), request.end()),
            {}, HttpEndpoints::kService, {}};
    job.head.method = "GET";
    job.head.target = kLookupTarget;
    job.head.headSize = request.size();
    job.abandoned->store(connection == 2);
    pool.Submit(std::move(job));
  }
  std::map<int, std::vector<uint8_t>> replies;
  while (replies.size() < 3) {
    pollfd ready{pool.doneFd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    for (JobDone& done : pool.TakeDone()) replies[done.connection] = std::move(done.reply);
  }
  EXPECT_FALSE(replies[1].empty());
  EXPECT_TRUE(replies[2].empty());
  EXPECT_FALSE(replies[3].empty());
  EXPECT_EQ(counters.Get(Counter::kLookups), 2);
}

}  // namespace
}  // namespace harkwell_server
