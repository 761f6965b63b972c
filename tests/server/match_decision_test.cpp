#include "server/identify/match_decision.h"

#include <gtest/gtest.h>

#include <cmath>

namespace harkwell_server {
namespace {

ScoredTrack Track(const char* id, double significance, std::vector<int32_t> frames) {
  return ScoredTrack{Match{id, "Artist", id, double(frames.size()), 0.0, 1.0}, significance,
                     std::move(frames)};
}

// A track's alignment on an upload that no second source has confirmed.
ScoredTrack Unconfirmed(const char* id, double significance, std::vector<int32_t> frames) {
  ScoredTrack track = Track(id, significance, std::move(frames));
  track.match.confirmed = false;
  return track;
}

// The answered IDs, an unconfirmed one marked "?".
std::string Answered(const std::vector<Match>& matches) {
  std::string ids;
  for (const Match& m : matches) {
    ids += (ids.empty() ? "" : " ") + m.trackId + (m.confirmed ? "" : "?");
  }
  return ids;
}

TEST(MatchDecision, EverySignificantTrackIsAnsweredBestFirst) {
  const size_t hypotheses = 1000;  // 3 is allowed for them
  struct Case {
    const char* what;
    std::vector<ScoredTrack> tracks;
    const char* answered;
  } cases[] = {
      {"nothing scored", {}, ""},
      {"one clear winner", {Track("a", 30, {1, 50}), Track("b", 2, {9})}, "a"},
      {"just enough", {Track("a", 3 + kMinSignificance + 1e-9, {1})}, "a"},
      {"just below", {Track("a", 3 + kMinSignificance - 0.01, {1})}, ""},
      {"two different recordings, both significant",
       {Track("b", 12, {200, 260}), Track("a", 30, {1, 50})}, "a b"},
      {"never more than five",
       {Track("a", 30, {1}), Track("b", 29, {100}), Track("c", 28, {200}), Track("d", 27, {300}),
        Track("e", 26, {400}), Track("f", 25, {500})},
       "a b c d e"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Answered(DecideMatches(std::move(c.tracks), hypotheses)), c.answered) << c.what;
  }
}

TEST(MatchDecision, OneRecordingUnderSeveralIdsIsAnsweredTogether) {
  // "b" and "d" are the recording "a" is (their matched events lie where a's do, a frame off
  // here and there); "c" is another piece that scores between them.
  std::vector<ScoredTrack> tracks = {
      Track("a", 40, {10, 40, 70, 100}), Track("c", 30, {15, 200, 300}),
      Track("b", 25, {11, 40, 69, 100}), Track("d", 20, {10, 41, 100})};
  EXPECT_EQ(Answered(DecideMatches(std::move(tracks), 1)), "a b d c");
}

TEST(MatchDecision, AnUnconfirmedTrackIsAnsweredOnlyWhereNoConfirmedOneIsAsGood) {
  struct Case {
    const char* what;
    std::vector<ScoredTrack> tracks;
    const char* answered;
  } cases[] = {
      {"alone, marked", {Unconfirmed("x", 20, {300})}, "x?"},
      {"a confirmed upload of the same track wins over a better unconfirmed one",
       {Unconfirmed("a", 25, {300, 400}), Track("a", 20, {1, 50})}, "a"},
      {"the confirmed upload of its track is not significant: the other is answered",
       {Unconfirmed("a", 25, {300, 400}), Track("a", 2, {1, 50})}, "a?"},
      {"as significant as a confirmed track", {Unconfirmed("x", 20, {300}), Track("a", 20, {1})},
       "a"},
      {"another name on a confirmed recording, even scoring a little better",
       {Unconfirmed("x", 22, {1, 50, 100}), Track("a", 20, {1, 50, 100})}, "a"},
      {"other music, more significant than every confirmed track",
       {Track("a", 20, {1, 50}), Unconfirmed("x", 30, {300, 400})}, "x? a"},
      {"a confirmed track too weak to answer leaves it be",
       {Track("a", 1, {300}), Unconfirmed("x", 20, {300})}, "x?"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Answered(DecideMatches(std::move(c.tracks), 1)), c.answered) << c.what;
  }
}

TEST(MatchDecision, ConfidenceGrowsWithSignificanceWithinZeroAndOne) {
  double previous = 0.0;
  for (double s = kMinSignificance; s < 40; s += 0.5) {
    const double confidence = Confidence(s);
    EXPECT_GE(confidence, previous);
    EXPECT_LE(confidence, 1.0);
    previous = confidence;
  }
  EXPECT_GT(Confidence(kMinSignificance), 0.5);
  EXPECT_GT(Confidence(20), 0.999);
}

TEST(MatchDecision, TwoTestsCombineAsFishersMethodSays) {
  // P = p1 p2 (1 - ln(p1 p2)) for two independent chances p1, p2.
  const auto fisher = [](double p1, double p2) {
    return -std::log10(p1 * p2 * (1.0 - std::log(p1 * p2)));
  };
  const struct {
    double a, b;
  } cases[] = {{3, 3}, {6, 0.5}, {0.5, 6}, {20, 2}, {1, 1}};
  for (const auto& c : cases) {
    EXPECT_NEAR(CombinedSignificance(c.a, c.b),
                fisher(std::pow(10.0, -c.a), std::pow(10.0, -c.b)), 1e-9)
        << c.a << " " << c.b;
  }
  // Nothing from nothing; a test that tells nothing weakens the other.
  EXPECT_EQ(CombinedSignificance(0, 0), 0.0);
  EXPECT_LT(CombinedSignificance(5, 0), 5.0);
}

}  // namespace
}  // namespace harkwell_server
