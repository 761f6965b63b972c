#include "server/index/pair_evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace harkwell_server {
namespace {

using brek::zomelo::QueryPair;

TEST(PoissonTailSignificance, IsMinusLog10OfTheChanceOfAtLeastK) {
  const struct {
    int k;
    double mean;
    double significance;
  } cases[] = {
      {0, 2.0, 0.0},
      {1, 1.0, -std::log10(1.0 - std::exp(-1.0))},
      {3, 0.5, -std::log10(1.0 - std::exp(-0.5) * (1.0 + 0.5 + 0.125))},
      // Far in the tail: the first term alone, 0.01^20 e^-0.01 / 20!.
      {20, 0.01, 40.0 + std::lgamma(21.0) / std::log(10.0) + 0.01 / std::log(10.0)},
      // A mean far above k: nearly certain, and no overflow on the way.
      {10, 1e6, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(PoissonTailSignificance(c.k, c.mean), c.significance, 1e-3) << c.k << " " << c.mean;
  }
}

// A query of `count` pairs, one a frame, each key its own.
std::vector<QueryPair> Query(int count) {
  std::vector<QueryPair> pairs;
  for (int i = 0; i < count; ++i) pairs.push_back(QueryPair{uint32_t(1000 + 7 * i), i});
  return pairs;
}

TEST(WeighPairHits, FindsTheUploadWhosePairsMeetTheClipAtOneOffset) {
  const std::vector<QueryPair> query = Query(400);
  std::vector<Posting> postings;
  std::mt19937 random(5);
  // Upload 1 holds a fifth of the clip's pairs 5000 frames in, a frame either way as a clip off
  // the track's frame grid finds them, and more of the same keys elsewhere in the track.
  for (int i = 0; i < 400; i += 5) {
    postings.push_back(Posting{query[size_t(i)].key, 1, 5000 + i + int(random() % 3) - 1});
    postings.push_back(Posting{query[size_t(i)].key, 1, int(random() % 20000)});
  }
  // Upload 2 holds twice as many of the keys, at random frames: other music.
  for (int i = 0; i < 400; i += 2) {
    postings.push_back(Posting{query[size_t(i)].key, 2, int(random() % 20000)});
  }
  const PairEvidence evidence = WeighPairHits(query, postings, 10);
  ASSERT_EQ(evidence.matches.size(), 2u);
  const PairMatch& best = evidence.matches[0];
  EXPECT_EQ(best.upload, 1);
  EXPECT_NEAR(best.offset, 5000, 1);
  EXPECT_GE(best.matched, 60);
  EXPECT_GT(best.significance, 40.0);
  EXPECT_EQ(best.matchedFrames.size(), size_t(best.matched));
  // Other music is no more than chance once every offset weighed is allowed for.
  EXPECT_GT(evidence.hypotheses, 20000u);
  EXPECT_EQ(evidence.matches[1].upload, 2);
  EXPECT_LT(evidence.matches[1].significance, std::log10(double(evidence.hypotheses)));
}

TEST(WeighPairHits, CountsOnePairOnceHoweverManyNeighboursMeetIt) {
  const uint32_t key = 4242;
  const struct {
    const char* what;
    std::vector<QueryPair> query;
    std::vector<int32_t> storedFrames;
  } cases[] = {
      {"one stored pair met from two phases of the clip", {{key, 10}, {key, 11}}, {510}},
      {"one query pair meeting a pair held over two frames", {{key, 10}}, {510, 511}},
      {"a key repeated all through a record",
       {{key, 10}},
       [] {
         std::vector<int32_t> frames;
         for (int f = 0; f < 5000; ++f) frames.push_back(f);
         return frames;
       }()},
  };
  for (const auto& c : cases) {
    std::vector<Posting> postings;
    for (int32_t frame : c.storedFrames) postings.push_back(Posting{key, 9, frame});
    const PairEvidence evidence = WeighPairHits(c.query, postings, 10);
    ASSERT_EQ(evidence.matches.size(), 1u) << c.what;
    EXPECT_EQ(evidence.matches[0].matched, 1) << c.what;
  }
}

TEST(WeighPairHits, AQueryRepeatingOneKeyIsWeighedAtItsFirstFramesOnly) {
  // One common key at every frame of a long query, met by 400 rows: a hit for each frame and
  // row would be 4.8 million.
  std::vector<QueryPair> query;
  for (int frame = 0; frame < 12000; ++frame) query.push_back(QueryPair{77, frame});
  std::vector<Posting> postings;
  for (int row = 0; row < 400; ++row) postings.push_back(Posting{77, 1 + row % 40, 50 * row});
  const PairEvidence evidence = WeighPairHits(query, postings, 10);
  EXPECT_EQ(evidence.hits, kMaxQueryFramesPerKey * postings.size());
}

TEST(WeighPairHits, GivesUpWhenTheBudgetIsSpent) {
  const std::vector<QueryPair> query = Query(100);
  std::vector<Posting> postings;
  for (int i = 0; i < 100; ++i) postings.push_back(Posting{query[size_t(i)].key, 1, 300 + i});
  WorkBudget spent(1e-9);
  while (spent.Allows()) {
  }
  const PairEvidence evidence = WeighPairHits(query, postings, 10, &spent);
  EXPECT_TRUE(evidence.matches.empty());
}

}  // namespace
}  // namespace harkwell_server
