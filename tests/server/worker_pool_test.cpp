/*
 * Tests how a WorkerPool answers HTTP jobs against a SQLite record store. Each test prepares the
 * database and starts the pool with a factory that opens a store on that database file for a
 * worker. It then submits hand-built jobs, polls the pool's done descriptor, and drains TakeDone
 * until every connection has a JobDone. One test checks that a job marked abandoned before it runs
 * comes back with an empty reply and is not counted. The other checks that an identification whose
 * holder is near its memory share gets a 503 while an exempt one gets a 200, and that job memory
 * is given back afterwards.
 */
#include "server/net/worker_pool.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <map>

#include "server/http/http_service.h"
#include "server/index/event_keys.h"
#include "server/protocol/upload_acceptance.h"
#include "server/store/sqlite_record_store.h"
#include "tests/server/server_fixture.h"
#include "wire/identify_format.h"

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
    // Only connection 2 is marked abandoned, and its flag is set before Submit, so no worker has
    // picked it up yet.
    job.abandoned->store(connection == 2);
    pool.Submit(std::move(job));
  }
  std::map<int, std::vector<uint8_t>> replies;
  // Abandoned jobs still report back, so all three connections are awaited. Each round waits up to
  // 10 s for the done descriptor to turn readable, then takes every finished job at once.
  while (replies.size() < 3) {
    pollfd ready{pool.doneFd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    for (JobDone& done : pool.TakeDone()) replies[done.connection] = std::move(done.reply);
  }
  EXPECT_FALSE(replies[1].empty());
  EXPECT_TRUE(replies[2].empty());
  EXPECT_FALSE(replies[3].empty());
  // The count is two lookups, not three: the abandoned job was dropped without being counted.
  EXPECT_EQ(counters.Get(Counter::kLookups), 2);
}

TEST(WorkerPool, AnIdentificationRefusedMemoryIsCountedAsSuchAndHoldsNothingAfter) {
  TempDatabase db;
  const std::vector<RecordEvent> song = MakeEvents(200, 30, 12, 1);
  {
    SqliteRecordStore store(db.path());
    ASSERT_EQ(store.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
    const std::string bytes = RecordBytes(TrackIdHex("Band", "Song"), "Band", "Song", song);
    PreparedUpload upload;
    std::string problem;
    ASSERT_EQ(AcceptUpload(store, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           UploadSource{"127.0.0.1", true}, &upload, &problem), 0) << problem;
  }
  ServerCounters counters;
  // A share of 16 KiB, which the connections of address 7 hold all but 512 bytes of.
  HeldMemory memory(64 << 10, &counters);
  constexpr MemoryHolder kConnectionsOf7{7, true};
  // The connections of address 7 now hold the share minus 512 bytes, which leaves 512 for any
  // limited job from that address.
  memory.Add(kConnectionsOf7, memory.share() - 512);
  WorkerPool pool(Policy::kAll, "analysis.example", counters, kIdentifyCpuSeconds,
                  TrustedSources(), &memory);
  std::string error;
  ASSERT_EQ(pool.Start(2, [&db](WorkerStores* stores, std::string*) {
    stores->store = std::make_unique<SqliteRecordStore>(db.path());
    return 0;
  }, &error), 0) << error;

  brek::zomelo::IdentifyQuery query;
  // Events 100 to 129 of the uploaded song become query events. Each frame is made relative to
  // event 100, and each band gets one choice equal to the recorded codeword, so the query matches
  // the stored track.
  for (size_t i = 100; i < 130; ++i) {
    brek::zomelo::QueryEvent q{};
    q.frame = song[i].startFrame - song[100].startFrame;
    for (int b = 0; b < 4; ++b) {
      q.choices[b][0] = song[i].codewords[b];
      q.choiceCount[b] = 1;
    }
    query.events.push_back(q);
  }
  const std::string body = brek::zomelo::FormatIdentifyQuery(query);
  const std::string request = "POST /identify HTTP/1.1\r\n\r\n" + body;
  // The same query from a limited address and from an exempt one.
  for (const int connection : {1, 2}) {
    Job job{connection, Job::Kind::kHttp, std::vector<uint8_t>(request.begin(), request.end()),
            {}, HttpEndpoints::kService, {}};
    job.head.method = "POST";
    job.head.target = kIdentifyTarget;
    // The head size counts only the request line and blank line, since the body follows it in the
    // same buffer.
    job.head.headSize = request.size() - body.size();
    job.head.contentLength = body.size();
    // The second field is true only for connection 1, which makes it the limited holder.
    job.holder = MemoryHolder{7, connection == 1};
    pool.Submit(std::move(job));
  }
  std::map<int, std::string> replies;
  while (replies.size() < 2) {
    pollfd ready{pool.doneFd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    for (JobDone& done : pool.TakeDone()) {
      replies[done.connection].assign(done.reply.begin(), done.reply.end());
    }
  }
  // Connection 1 is refused for memory and counted once under kIdentifyOverMemory, not as over
  // budget. Connection 2 is exempt and is answered.
  EXPECT_EQ(replies[1].rfind("HTTP/1.1 503 ", 0), 0u) << replies[1];
  EXPECT_EQ(replies[2].rfind("HTTP/1.1 200 ", 0), 0u) << replies[2];
  EXPECT_EQ(counters.Get(Counter::kIdentifyOverMemory), 1);
  EXPECT_EQ(counters.Get(Counter::kIdentifyOverBudget), 0);
  EXPECT_EQ(counters.Get(Counter::kIdentificationsAnswered), 1);
  // The jobs' memory was given back; the connections' is theirs to give back.
  EXPECT_EQ(memory.total(), memory.share() - 512);
  // Removing the connections' bytes brings the held-bytes gauge back to zero, so the gauge follows
  // what HeldMemory holds.
  memory.Remove(kConnectionsOf7, memory.share() - 512);
  EXPECT_EQ(counters.Get(Gauge::kHeldBytes), 0);
}

}  // namespace
}  // namespace harkwell_server
