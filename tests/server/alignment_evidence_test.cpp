#include "server/index/alignment_evidence.h"

#include <gtest/gtest.h>

#include <random>

namespace harkwell_server {
namespace {

QueryEvent Event(int frame, std::vector<std::vector<uint8_t>> choices) {
  QueryEvent event{};
  event.frame = frame;
  for (int b = 0; b < 4; ++b) {
    event.choiceCount[b] = uint8_t(choices[size_t(b)].size());
    std::copy(choices[size_t(b)].begin(), choices[size_t(b)].end(), event.choices[b]);
  }
  return event;
}

// A dense query of `frames` positions whose codewords come from `seed` (unrelated to any
// stored event, with the codewords 0 .. 9 left out for the tests to place).
std::vector<QueryEvent> Background(int frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> codeword(10, 255);
  std::vector<QueryEvent> query;
  for (int t = 0; t < frames; ++t) {
    query.push_back(Event(t, {{uint8_t(codeword(random))},
                              {uint8_t(codeword(random))},
                              {uint8_t(codeword(random))},
                              {uint8_t(codeword(random))}}));
  }
  return query;
}

TEST(AlignmentEvidence, AStoredEventMatchesWhenThreeOfItsBlocksAgreeNearby) {
  const std::vector<RecordEvent> stored = {{300, {1, 2, 3, 4}}};
  struct Case {
    const char* what;
    int frame;
    std::vector<std::vector<uint8_t>> choices;
    int matched;
  } cases[] = {
      {"all four blocks", 100, {{1}, {2}, {3}, {4}}, 1},
      {"three blocks", 100, {{1}, {2}, {9}, {4}}, 1},
      {"two blocks", 100, {{1}, {8}, {9}, {4}}, 0},
      {"by second and third choices", 100, {{9, 1}, {8, 7, 2}, {3}, {5}}, 1},
      {"a frame late", 101, {{1}, {2}, {3}, {4}}, 1},
      {"a frame early", 99, {{1}, {2}, {3}, {4}}, 1},
      {"two frames early", 98, {{1}, {2}, {3}, {4}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<QueryEvent> query = Background(200, 1);
    query[size_t(c.frame)] = Event(c.frame, c.choices);
    EXPECT_EQ(QueryAgreement(query).Align(stored, 200).matched, c.matched) << c.what;
  }
}

TEST(AlignmentEvidence, AnEventTheClipOnlyPartlyCoversMatchesByTheBlocksItHolds) {
  // A query whose positions near its end hold blocks 0 to 2 only, as a dense query's do.
  std::vector<QueryEvent> query = Background(120, 2);
  for (QueryEvent& event : query) {
    if (event.frame >= 100) event.choiceCount[3] = 0;
  }
  query[110] = Event(110, {{1}, {2}, {3}, {}});
  const std::vector<RecordEvent> stored = {{510, {1, 2, 3, 4}}};
  EXPECT_EQ(QueryAgreement(query).Align(stored, 400).matched, 1);
  query[110] = Event(110, {{1}, {2}, {9}, {}});  // two of the three it holds
  EXPECT_EQ(QueryAgreement(query).Align(stored, 400).matched, 0);
}

TEST(AlignmentEvidence, DistinctAgreementsAtOneOffsetAreSignificantAndTheOffsetIsTheirMean) {
  std::vector<QueryEvent> query = Background(400, 3);
  std::vector<RecordEvent> stored;
  for (int i = 0; i < 12; ++i) {
    const int frame = 20 + 30 * i;
    const uint8_t x = uint8_t(i % 10);
    query[size_t(frame)] = Event(frame, {{x}, {uint8_t(9 - x)}, {x}, {uint8_t(i)}});
    // One in four stored a frame late, as a clip off the hop grid puts them.
    stored.push_back({frame + 5000 + (i % 4 == 0), {x, uint8_t(9 - x), x, uint8_t(i)}});
  }
  const QueryAgreement agreement(query);
  const Alignment right = agreement.Align(stored, 5000);
  EXPECT_EQ(right.matched, 12);
  EXPECT_DOUBLE_EQ(right.offset, 5000.25);
  EXPECT_EQ(right.matchedFrames.size(), 12u);
  EXPECT_GT(right.significance, 20.0);
  const Alignment wrong = agreement.Align(stored, 5015);
  EXPECT_EQ(wrong.matched, 0);
  EXPECT_LT(wrong.significance, 1.0);
}

TEST(AlignmentEvidence, AgreementThatTheClipShowsEverywhereIsNoEvidence) {
  // A steady sound: the same codewords at every position of the query, and stored events of
  // that sound. They agree at the offset tried, but just as well at any other.
  std::vector<QueryEvent> query;
  for (int t = 0; t < 300; ++t) query.push_back(Event(t, {{5}, {6}, {6}, {6}}));
  std::vector<RecordEvent> stored;
  for (int i = 0; i < 10; ++i) stored.push_back({1000 + 25 * i, {5, 6, 6, uint8_t(7 + i)}});
  const Alignment alignment = QueryAgreement(query).Align(stored, 1000);
  EXPECT_EQ(alignment.matched, 10);
  EXPECT_LT(alignment.significance, 0.5);
}

TEST(AlignmentEvidence, RepeatsOfOneStoredEventCountOnce) {
  // A record that repeats one event at every frame to gather votes where the query holds it.
  std::vector<QueryEvent> query = Background(300, 4);
  for (int t = 100; t < 140; ++t) query[size_t(t)] = Event(t, {{1}, {2}, {3}, {4}});
  std::vector<RecordEvent> stored;
  for (int frame = 600; frame < 640; ++frame) stored.push_back({frame, {1, 2, 3, 4}});
  const Alignment alignment = QueryAgreement(query).Align(stored, 500);
  EXPECT_EQ(alignment.matched, 1);
  EXPECT_LT(alignment.significance, 3.0);
}

TEST(AlignmentEvidence, AnEmptyQueryOrUploadHasNoEvidence) {
  const std::vector<RecordEvent> stored = {{10, {1, 2, 3, 4}}};
  EXPECT_EQ(QueryAgreement({}).Align(stored, 0).matched, 0);
  EXPECT_EQ(QueryAgreement(Background(50, 5)).Align({}, 0).significance, 0.0);
}

}  // namespace
}  // namespace harkwell_server
