#include "server/http/http_service.h"

#include <gtest/gtest.h>

#include "server/index/event_keys.h"
#include "server/protocol/upload_acceptance.h"
#include "server/store/fault_injecting_store.h"
#include "tests/server/server_fixture.h"
#include "wire/identify_format.h"

namespace harkwell_server {
namespace {

using brek::zomelo::FormatIdentifyQuery;
using brek::zomelo::ParseMatches;

class HttpServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite_.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
  }
  void Store(const std::string& title, const std::vector<RecordEvent>& events) {
    const std::string bytes = RecordBytes(TrackIdHex("Band", title), "Band", title, events);
    PreparedUpload upload;
    std::string problem;
    ASSERT_EQ(AcceptUpload(sqlite_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           UploadSource{"127.0.0.1", true}, &upload, &problem), 0) << problem;
  }
  HttpResponse Request(const std::string& method, const std::string& target,
                       const std::string& body = "") {
    HttpRequestHead head;
    head.method = method;
    head.target = target;
    head.contentLength = body.size();
    std::string note;
    return service_.Respond(head, reinterpret_cast<const uint8_t*>(body.data()), &note);
  }
  // The stored events from `from` on, `count` of them, as the onset events of an older
  // client's query starting `shift` frames before the first.
  static std::string QueryOf(const std::vector<RecordEvent>& events, size_t from, size_t count,
                             int shift) {
    IdentifyQuery query;
    for (size_t i = from; i < from + count; ++i) {
      QueryEvent q{};
      q.frame = events[i].startFrame - events[from].startFrame + shift;
      for (int b = 0; b < 4; ++b) {
        q.choices[b][0] = events[i].codewords[b];
        q.choiceCount[b] = 1;
      }
      query.events.push_back(q);
    }
    return FormatIdentifyQuery(query);
  }
  // The same stretch as a dense query: each stored event's blocks among the choices of the
  // frames they start at (block 0 in codebook A's, the others in B's).
  static std::string DenseQueryOf(const std::vector<RecordEvent>& events, size_t from,
                                  size_t count, int shift) {
    IdentifyQuery query;
    const int start = events[from].startFrame - shift;
    query.blocks.resize(size_t(events[from + count - 1].startFrame - start + 97));
    auto add = [](uint8_t* choices, uint8_t* n, uint8_t codeword) {
      if (*n < brek::zomelo::kMaxChoices) choices[(*n)++] = codeword;
    };
    for (size_t i = from; i < from + count; ++i) {
      const size_t t = size_t(events[i].startFrame - start);
      add(query.blocks[t].a, &query.blocks[t].aCount, events[i].codewords[0]);
      for (int b = 1; b < 4; ++b) {
        BlockChoices& block = query.blocks[t + size_t(32 * b)];
        add(block.b, &block.bCount, events[i].codewords[b]);
      }
    }
    return FormatIdentifyQuery(query);
  }

  TempDatabase db_;
  SqliteRecordStore sqlite_{db_.path()};
  FaultInjectingStore store_{sqlite_};
  HttpService service_{"analysis.example", store_};
};

TEST_F(HttpServiceTest, AnswersTheHostLookupAsBefore) {
  const HttpResponse lookup = Request("GET", "/zomelo/zomelo-host");
  EXPECT_EQ(lookup.status, 200);
  EXPECT_EQ(lookup.body, "analysis.example");
  EXPECT_EQ(Request("GET", "/elsewhere").status, 404);
  EXPECT_EQ(Request("POST", "/zomelo/zomelo-host").status, 404);
  EXPECT_EQ(FormatHttpResponse(lookup),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n"
            "Connection: close\r\n\r\nanalysis.example");
}

TEST_F(HttpServiceTest, IdentifiesAStoredTrackByAnyStretchOfIt) {
  const std::vector<RecordEvent> song = MakeEvents(200, 30, 12, 1);
  Store("Song", song);
  Store("Song", song);  // uploaded twice: still one track
  Store("Other", MakeEvents(200, 30, 12, 2));

  const HttpResponse found = Request("POST", "/identify", QueryOf(song, 100, 30, 3));
  ASSERT_EQ(found.status, 200) << found.body;
  std::vector<brek::zomelo::Match> matches;
  ASSERT_EQ(ParseMatches(found.body, &matches), 0);
  ASSERT_EQ(matches.size(), 1u) << found.body;
  EXPECT_EQ(matches[0].trackId, TrackIdHex("Band", "Song"));
  EXPECT_EQ(matches[0].title, "Song");
  EXPECT_DOUBLE_EQ(matches[0].score, 30.0);
  // The query starts 3 frames before stored event 100.
  EXPECT_NEAR(matches[0].offset, (song[100].startFrame - 3) * 1024.0 / 44100.0, 0.001);

  const HttpResponse dense = Request("POST", "/identify", DenseQueryOf(song, 100, 30, 3));
  ASSERT_EQ(dense.status, 200) << dense.body;
  ASSERT_EQ(ParseMatches(dense.body, &matches), 0);
  ASSERT_EQ(matches.size(), 1u) << dense.body;
  EXPECT_EQ(matches[0].trackId, TrackIdHex("Band", "Song"));
  EXPECT_NEAR(matches[0].offset, (song[100].startFrame - 3) * 1024.0 / 44100.0, 0.001);
  EXPECT_GT(matches[0].confidence, 0.9);

  const HttpResponse unknown =
      Request("POST", "/identify", QueryOf(MakeEvents(200, 30, 12, 3), 50, 30, 0));
  ASSERT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "{\"matches\":[]}");
}

TEST_F(HttpServiceTest, RefusesBadBodiesAndReportsAFailingStore) {
  EXPECT_EQ(Request("POST", "/identify", "{\"events\": [[1, 2]]}").status, 400);
  EXPECT_EQ(Request("GET", "/identify").status, 405);
  store_.FailNext(StoreOperation::kLookupKeys);
  const HttpResponse failed = Request("POST", "/identify", "{\"events\": [[1, 2, 3, 4, 5]]}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"error\":\"the store failed\"}");
}

TEST_F(HttpServiceTest, AQueryThatRunsOutOfMemoryFailsAloneAndTheServiceGoesOn) {
  const std::string body = "{\"events\": [[1, 2, 3, 4, 5]]}";
  store_.ExhaustMemoryNext(StoreOperation::kLookupKeys);
  const HttpResponse failed = Request("POST", "/identify", body);
  EXPECT_EQ(failed.status, 503);
  EXPECT_NE(FormatHttpResponse(failed).find(" 503 Service Unavailable\r\n"), std::string::npos);
  EXPECT_NE(failed.body.find("\"error\""), std::string::npos);
  EXPECT_EQ(Request("POST", "/identify", body).status, 200);
}

TEST_F(HttpServiceTest, AnIdentificationOverItsBudgetOrAbandonedIsRefusedWhole) {
  const std::vector<RecordEvent> song = MakeEvents(200, 30, 12, 1);
  Store("Song", song);
  const std::string body = DenseQueryOf(song, 100, 30, 3);
  HttpRequestHead head;
  head.method = "POST";
  head.target = "/identify";
  head.contentLength = body.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // A nanosecond of CPU time is spent before the first lookup; the default is ample.
  HttpService starved{"analysis.example", store_, 1e-9};
  HttpService ample{"analysis.example", store_};
  const struct {
    HttpService* service;
    bool abandon;
    int status;
  } cases[] = {{&starved, false, 503}, {&ample, true, 503}, {&ample, false, 200}};
  for (const auto& c : cases) {
    abandoned->store(c.abandon);
    std::string note;
    const HttpResponse response = c.service->Respond(head, bytes, &note, abandoned);
    EXPECT_EQ(response.status, c.status) << note;
    std::vector<brek::zomelo::Match> matches;
    if (c.status == 200) {
      ASSERT_EQ(ParseMatches(response.body, &matches), 0);
      ASSERT_EQ(matches.size(), 1u);
      EXPECT_EQ(matches[0].trackId, TrackIdHex("Band", "Song"));
    } else {
      EXPECT_EQ(response.body.find("matches"), std::string::npos) << response.body;
      EXPECT_NE(response.body.find("\"error\""), std::string::npos) << response.body;
    }
  }
}

TEST_F(HttpServiceTest, AnIdentificationBeyondItsAddressShareOfMemoryIsRefusedAlone) {
  // Eight uploads of one song: a dense query of most of it gathers about 400 kB of postings and
  // hits; a short query of another song, a few kB.
  const std::vector<RecordEvent> song = MakeEvents(200, 30, 12, 1);
  const std::vector<RecordEvent> other = MakeEvents(200, 30, 12, 2);
  for (int i = 0; i < 8; ++i) Store("Song " + std::to_string(i), song);
  Store("Other", other);
  const std::string heavy = DenseQueryOf(song, 20, 150, 3);
  const std::string light = QueryOf(other, 100, 30, 3);
  // A cap of 1 MiB: an address may hold 256 KiB of it.
  HeldMemory memory(size_t(1) << 20);
  HttpService service{"analysis.example", store_, kIdentifyCpuSeconds, &memory};
  constexpr MemoryHolder kA{1, true}, kB{2, true}, kLoopback{3, false};
  const struct {
    const std::string* body;
    MemoryHolder holder;
    size_t connectionsOfA;  // bytes A's connections hold meanwhile
    int status;
    const char* title;  // of the first match, when answered (its first four letters)
  } cases[] = {
      {&heavy, kA, 0, 503, nullptr},          // over A's share
      {&light, kB, 0, 200, "Other"},          // another address is served meanwhile
      {&heavy, kLoopback, 0, 200, "Song 0"},  // an exempt address is bound by the cap alone
      {&light, kA, 0, 200, "Other"},          // A's refusal left it nothing held
      {&light, kA, memory.share() - 4096, 503, nullptr},  // A's connections hold its share
      {&light, kB, memory.share() - 4096, 200, "Other"},
  };
  for (const auto& c : cases) {
    memory.Add(kA, c.connectionsOfA);
    HttpRequestHead head;
    head.method = "POST";
    head.target = "/identify";
    head.contentLength = c.body->size();
    std::string note;
    WorkBudget::Spent spentBy = WorkBudget::Spent::kNo;
    const HttpResponse response = service.Respond(
        head, reinterpret_cast<const uint8_t*>(c.body->data()), &note, nullptr, c.holder, &spentBy);
    EXPECT_EQ(response.status, c.status) << note;
    if (c.status == 200) {
      std::vector<brek::zomelo::Match> matches;
      ASSERT_EQ(ParseMatches(response.body, &matches), 0);
      ASSERT_FALSE(matches.empty()) << response.body;
      EXPECT_EQ(matches[0].title.substr(0, 4), std::string(c.title).substr(0, 4));
      EXPECT_EQ(spentBy, WorkBudget::Spent::kNo);
    } else {
      // Refused whole, never a partial answer.
      EXPECT_EQ(response.body.find("matches"), std::string::npos) << response.body;
      EXPECT_NE(response.body.find("\"error\""), std::string::npos) << response.body;
      EXPECT_EQ(spentBy, WorkBudget::Spent::kMemory);
    }
    // Whatever the answer, the job's memory is given back: only the connections' remains.
    EXPECT_EQ(memory.total(), c.connectionsOfA);
    memory.Remove(kA, c.connectionsOfA);
  }
  EXPECT_EQ(memory.total(), 0u);
}

}  // namespace
}  // namespace harkwell_server
