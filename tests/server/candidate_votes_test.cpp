#include "server/index/candidate_votes.h"

#include <gtest/gtest.h>

#include "server/index/event_keys.h"

namespace harkwell_server {
namespace {

QueryEvent Event(int frame, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  QueryEvent event{};
  event.frame = frame;
  const uint8_t codewords[4] = {a, b, c, d};
  for (int block = 0; block < 4; ++block) {
    event.choices[block][0] = codewords[block];
    event.choiceCount[block] = 1;
  }
  return event;
}

// The postings a stored upload would give for an event of these codewords at `frame`.
void Store(std::vector<Posting>* postings, int64_t upload, const QueryEvent& event, int frame) {
  uint8_t codewords[4];
  for (int b = 0; b < 4; ++b) codewords[b] = event.choices[b][0];
  for (int family = 0; family < kKeyFamilies; ++family) {
    postings->push_back(Posting{EventKey(family, codewords), upload, frame});
  }
}

TEST(CandidateVotes, StoredEventsAtAConsistentOffsetVoteForIt) {
  std::vector<QueryEvent> query;
  for (int i = 0; i < 6; ++i) query.push_back(Event(10 + 9 * i, uint8_t(i), 50, uint8_t(100 + i), 7));
  std::vector<Posting> postings;
  // Upload 1 holds the query 500 frames in, each event a frame early or late now and then.
  for (int i = 0; i < 6; ++i) {
    Store(&postings, 1, query[size_t(i)], query[size_t(i)].frame + 500 + (i % 3) - 1);
  }
  // Upload 2 holds two of the events, at unrelated places.
  Store(&postings, 2, query[0], 40);
  Store(&postings, 2, query[3], 900);
  const Votes votes = VoteForCandidates(query, postings, 10);
  ASSERT_EQ(votes.candidates.size(), 2u);
  EXPECT_EQ(votes.candidates[0].upload, 1);
  EXPECT_EQ(votes.candidates[0].offset, 500);
  EXPECT_EQ(votes.candidates[0].votes, 6);
  EXPECT_EQ(votes.candidates[1].upload, 2);  // one candidate per upload
  EXPECT_EQ(votes.candidates[1].votes, 1);
  EXPECT_EQ(votes.hypotheses, 5u);  // upload 1 at offsets 499 .. 501, upload 2 at two
}

TEST(CandidateVotes, AStoredEventCountsOnceHoweverManyPositionsMeetIt) {
  // A dense query: neighbouring positions with the same codewords (a held sound) all meet one
  // stored event, at neighbouring offsets. It is one vote, not three, and its keys leading to
  // it four times over change nothing.
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(1, 1, 2, 3, 4),
                                   Event(2, 1, 2, 3, 4)};
  std::vector<Posting> postings;
  Store(&postings, 3, query[0], 101);
  const Votes votes = VoteForCandidates(query, postings, 10);
  ASSERT_EQ(votes.candidates.size(), 1u);
  EXPECT_LE(votes.candidates[0].votes, 2);  // its own offset and at most one beside
  // Two distinct stored events outvote one met everywhere.
  Store(&postings, 4, query[0], 300);
  Store(&postings, 4, Event(0, 9, 9, 9, 9), 340);
  query.push_back(Event(40, 9, 9, 9, 9));
  EXPECT_EQ(VoteForCandidates(query, postings, 10).candidates[0].upload, 4);
}

TEST(CandidateVotes, RepeatsOfAnEventInARecordAddNoVotes) {
  // A dense query of a held sound, and two records: the genuine one (upload 1) holds it once,
  // a record made to outvote it (upload 9) holds it at ten neighbouring frames, and the same
  // sound with its last block varied at ten more. Neither may have more votes than the
  // genuine one.
  std::vector<QueryEvent> query;
  for (int t = 0; t < 12; ++t) query.push_back(Event(t, 1, 2, 3, 4));
  query.push_back(Event(40, 5, 6, 7, 8));
  std::vector<Posting> postings;
  Store(&postings, 1, Event(0, 1, 2, 3, 4), 100);
  Store(&postings, 1, Event(0, 5, 6, 7, 8), 140);
  for (int i = 0; i < 10; ++i) {
    Store(&postings, 9, Event(0, 1, 2, 3, 4), 100 + i);
    Store(&postings, 9, Event(0, 1, 2, 3, uint8_t(50 + i)), 100 + i);
  }
  const Votes votes = VoteForCandidates(query, postings, 10);
  ASSERT_EQ(votes.candidates.size(), 2u);
  EXPECT_EQ(votes.candidates[0].upload, 1);
  EXPECT_EQ(votes.candidates[0].votes, 2);
  EXPECT_LE(votes.candidates[1].votes, 1);
}

TEST(CandidateVotes, AFloodOfOneKeyCostsBoundedHitsAndWinsNothing) {
  // A record of one event repeated at 4,999 frames, 300 more records holding the same event,
  // and a query of 4,096 positions all of that event: read in full, that is tens of millions
  // of hits. The genuine track (upload 1, stored first) holds the event once among others.
  std::vector<QueryEvent> query;
  for (int t = 0; t < 4096; ++t) query.push_back(Event(t, 1, 2, 3, 4));
  query.push_back(Event(5000, 5, 6, 7, 8));
  std::vector<Posting> postings;
  Store(&postings, 1, Event(0, 1, 2, 3, 4), 100);
  Store(&postings, 1, Event(0, 5, 6, 7, 8), 5100);
  for (int frame = 0; frame < 4999; ++frame) Store(&postings, 2, Event(0, 1, 2, 3, 4), frame);
  for (int64_t upload = 3; upload < 303; ++upload) Store(&postings, upload, Event(0, 1, 2, 3, 4), 7);
  const Votes votes = VoteForCandidates(query, postings, 10);
  EXPECT_LE(votes.hits, 4 * 60'000u);  // four keys, each within its bound
  ASSERT_FALSE(votes.candidates.empty());
  EXPECT_EQ(votes.candidates[0].upload, 1);
  EXPECT_EQ(votes.candidates[0].votes, 2);
}

TEST(CandidateVotes, ASpentBudgetLeavesNoCandidates) {
  // Thousands of hits: a microsecond of CPU time is spent long before they are voted on, and
  // the votes are given up whole rather than answered from a part.
  std::vector<QueryEvent> query;
  for (int t = 0; t < 64; ++t) query.push_back(Event(t, 1, 2, 3, 4));
  std::vector<Posting> postings;
  for (int64_t upload = 1; upload < 50; ++upload) Store(&postings, upload, query[0], 7);
  ASSERT_FALSE(VoteForCandidates(query, postings, 10).candidates.empty());
  WorkBudget budget(1e-6);
  const Votes votes = VoteForCandidates(query, postings, 10, &budget);
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(budget.abandoned());
  EXPECT_TRUE(votes.candidates.empty());
}

TEST(CandidateVotes, ThereAreAtMostLimitCandidates) {
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(20, 5, 6, 7, 8)};
  std::vector<Posting> postings;
  for (int64_t upload = 1; upload <= 30; ++upload) {
    Store(&postings, upload, query[0], 1000);
    Store(&postings, upload, query[1], 1020);
  }
  EXPECT_EQ(VoteForCandidates(query, postings, 10).candidates.size(), 10u);
}

TEST(CandidateVotes, UploadIdsKeepAllTheirBits) {
  // Two uploads whose IDs differ only above bit 31 (a PostgreSQL sequence gets there), one
  // event each at the same offset: two single votes, not one candidate of two.
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(20, 5, 6, 7, 8)};
  std::vector<Posting> postings;
  Store(&postings, 1, query[0], 500);
  Store(&postings, (int64_t(1) << 32) + 1, query[1], 520);
  const Votes votes = VoteForCandidates(query, postings, 10);
  ASSERT_EQ(votes.candidates.size(), 2u);
  EXPECT_EQ(votes.candidates[0].votes, 1);
  EXPECT_EQ(votes.candidates[1].votes, 1);
}

}  // namespace
}  // namespace harkwell_server
