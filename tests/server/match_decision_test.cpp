#include "server/identify/match_decision.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

TEST(MatchDecision, AnswersTheBestTracksOnlyBeforeAClearGap) {
  const size_t events = 30;  // a 10 s query
  const double minimum = MinimumScore(events);
  struct Case {
    const char* what;
    std::vector<double> scores;
    size_t answered;
  } cases[] = {
      {"nothing scored", {}, 0},
      {"one clear winner", {20, 3, 2}, 1},
      {"one winner and nothing else", {minimum}, 1},
      {"just below the minimum", {minimum - 0.5}, 0},
      {"the same recording under two IDs", {20, 19.5, 3}, 2},
      {"a steady sound that matches many tracks alike", {15, 14.5, 14, 13, 12.5, 12, 11}, 0},
      {"a winner too close to the next", {9, 7}, 0},
      {"a run of middling scores", {9, 7, 6}, 0},
      {"a gap after the fifth at the latest", {20, 20, 20, 20, 20, 20}, 0},
      {"a gap only below the minimum", {minimum - 0.5, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvincingCount(c.scores, events), c.answered) << c.what;
}

TEST(MatchDecision, LongerQueriesNeedMore) {
  EXPECT_LT(MinimumScore(7), MinimumScore(30));
  EXPECT_LT(MinimumScore(30), MinimumScore(1000));
}

}  // namespace
}  // namespace harkwell_server
