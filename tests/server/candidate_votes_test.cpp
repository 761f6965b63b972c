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

// The postings a stored upload would give for `event` placed at `frame`.
void Store(std::vector<Posting>* postings, int64_t upload, const QueryEvent& event, int frame) {
  for (int family = 0; family < kKeyFamilies; ++family) {
    uint8_t codewords[4];
    for (int b = 0; b < 4; ++b) codewords[b] = event.choices[b][0];
    postings->push_back(Posting{EventKey(family, codewords), upload, frame});
  }
}

TEST(CandidateVotes, EventsAtAConsistentOffsetVoteForIt) {
  std::vector<QueryEvent> query;
  for (int i = 0; i < 6; ++i)
    query.push_back(Event(10 + 9 * i, uint8_t(i), 50, uint8_t(100 + i), 7));
  std::vector<Posting> postings;
  // Upload 1 holds the query 500 frames in, each event a frame early or late now and then.
  for (int i = 0; i < 6; ++i) Store(&postings, 1, query[size_t(i)], query[size_t(i)].frame + 500 + (i % 3) - 1);
  // Upload 2 holds two of the events, at unrelated places.
  Store(&postings, 2, query[0], 40);
  Store(&postings, 2, query[3], 900);
  std::vector<Candidate> candidates;
  VoteForCandidates(query, postings, 10, &candidates);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].upload, 1);
  EXPECT_EQ(candidates[0].offset, 500);
  EXPECT_EQ(candidates[0].votes, 6);
  // Neighbouring offsets of the same upload are not separate candidates; upload 2's single
  // votes are below the minimum.
  for (size_t i = 1; i < candidates.size(); ++i) {
    EXPECT_FALSE(candidates[i].upload == 1 && std::abs(candidates[i].offset - 500) <= 2);
    EXPECT_NE(candidates[i].upload, 2);
  }
}

TEST(CandidateVotes, AnEventVotesOnceWhereverItsKeysLead) {
  // One stored event matches all four keys of each query event, and one query event matches
  // a steady run of stored events: neither counts more than once per offset.
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(5, 9, 9, 9, 9)};
  std::vector<Posting> postings;
  Store(&postings, 3, query[0], 100);
  for (int frame = 90; frame <= 120; frame += 5) Store(&postings, 3, query[1], frame);
  std::vector<Candidate> candidates;
  VoteForCandidates(query, postings, 10, &candidates);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].votes, 2);
  EXPECT_EQ(candidates[0].upload, 3);
}

TEST(CandidateVotes, ThereAreAtMostLimitCandidates) {
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(20, 5, 6, 7, 8)};
  std::vector<Posting> postings;
  for (int64_t upload = 1; upload <= 30; ++upload) {
    Store(&postings, upload, query[0], 1000);
    Store(&postings, upload, query[1], 1020);
  }
  std::vector<Candidate> candidates;
  VoteForCandidates(query, postings, 10, &candidates);
  EXPECT_EQ(candidates.size(), 10u);
}

TEST(CandidateVotes, UploadIdsKeepAllTheirBits) {
  // Two uploads whose IDs differ only above bit 31 (a PostgreSQL sequence gets there), one
  // event each at the same offset: two single votes, not one candidate of two.
  std::vector<QueryEvent> query = {Event(0, 1, 2, 3, 4), Event(20, 5, 6, 7, 8)};
  std::vector<Posting> postings;
  Store(&postings, 1, query[0], 500);
  Store(&postings, (int64_t(1) << 32) + 1, query[1], 520);
  std::vector<Candidate> candidates;
  VoteForCandidates(query, postings, 10, &candidates);
  EXPECT_TRUE(candidates.empty());
}

}  // namespace
}  // namespace harkwell_server
