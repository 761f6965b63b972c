/*
 * Checks ScoreAlignment, which scores how well stored record events line up with query events when
 * the record is shifted by a given frame offset. A table of single-event cases pins down how many
 * blocks must agree, which ranked choices count and how far a stored event may drift. Further
 * tests check that the reported offset is the mean over the agreeing pairs, and that a codeword
 * set repeated many times in one upload is weighted down.
 */
#include "server/index/alignment_score.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

// Block b gets choices[b] as its ranked codewords, nearest first, and choiceCount[b] says how many
// there are, so an empty list leaves that block with none; exactly four lists must be passed.
QueryEvent Event(int frame, std::vector<std::vector<uint8_t>> choices) {
  QueryEvent event{};
  event.frame = frame;
  for (int b = 0; b < 4; ++b) {
    event.choiceCount[b] = uint8_t(choices[size_t(b)].size());
    std::copy(choices[size_t(b)].begin(), choices[size_t(b)].end(), event.choices[b]);
  }
  return event;
}

// The stored event at 200 and the offset 100 put the expected query frame at 100. Two agreeing
// blocks score half, and frames 101 and 98 still score in full, but 97 does not.
TEST(AlignmentScore, CountsTheQueryEventsAStoredEventAgreesWith) {
  const std::vector<RecordEvent> stored = {{200, {1, 2, 3, 4}}};
  struct Case {
    const char* what;
    QueryEvent event;
    double score;
  } cases[] = {
      {"all four blocks", Event(100, {{1}, {2}, {3}, {4}}), 1.0},
      {"three blocks", Event(100, {{1}, {2}, {9}, {4}}), 1.0},
      {"two blocks", Event(100, {{1}, {8}, {9}, {4}}), 0.5},
      {"one block", Event(100, {{1}, {8}, {9}, {7}}), 0.0},
      {"by second and third choices", Event(100, {{9, 1}, {8, 7, 2}, {3}, {5}}), 1.0},
      {"a frame late", Event(101, {{1}, {2}, {3}, {4}}), 1.0},
      {"two frames early (the offset tried beside)", Event(98, {{1}, {2}, {3}, {4}}), 1.0},
      {"three frames early", Event(97, {{1}, {2}, {3}, {4}}), 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScoreAlignment({c.event}, stored, 100).score, c.score) << c.what;
  }
}

TEST(AlignmentScore, TheOffsetIsTheMeanOfTheAgreeingEvents) {
  const std::vector<RecordEvent> stored = {{300, {1, 1, 1, 1}}, {320, {2, 2, 2, 2}},
                                           {341, {3, 3, 3, 3}}, {360, {4, 4, 4, 4}}};
  const std::vector<QueryEvent> query = {Event(0, {{1}, {1}, {1}, {1}}),
                                         Event(20, {{2}, {2}, {2}, {2}}),
                                         Event(40, {{3}, {3}, {3}, {3}}),
                                         Event(60, {{4}, {4}, {4}, {4}})};
  const Alignment alignment = ScoreAlignment(query, stored, 300);
  EXPECT_EQ(alignment.score, 4.0);
  // Stored minus query frames are 300, 300, 301 and 300, so the mean is 1201 / 4 = 300.25.
  EXPECT_DOUBLE_EQ(alignment.offset, 300.25);
  // At offset 200 no stored event falls near any query event, so nothing scores.
  EXPECT_EQ(ScoreAlignment(query, stored, 200).score, 0.0);
}

TEST(AlignmentScore, AnEventThatAgreesAllOverTheUploadCountsLittle) {
  // A steady sound: the same codewords in eight stored events (beyond the four repeats
  // allowed), and one distinct event.
  std::vector<RecordEvent> stored;
  for (int i = 0; i < 8; ++i) stored.push_back({100 + 5 * i, {0, 25, 25, 25}});
  stored.push_back({200, {7, 8, 9, 10}});
  const std::vector<QueryEvent> query = {Event(0, {{0}, {25}, {25}, {25}}),
                                         Event(100, {{7}, {8}, {9}, {10}})};
  // The distinct event scores 1, and the steady one counts 4 / 8 = 0.5 because its codewords
  // appear in eight stored events.
  EXPECT_EQ(ScoreAlignment(query, stored, 100).score, 1.0 + 4.0 / 8);
  // Four repeats, as of a part played four times, count in full.
  stored.resize(4);
  // With only four copies left, the weight is 4 / 4, so the steady event counts in full.
  EXPECT_EQ(ScoreAlignment({query[0]}, stored, 100).score, 1.0);
}

}  // namespace
}  // namespace harkwell_server
