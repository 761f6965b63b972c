#include "server/index/query_positions.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

TEST(QueryPositions, ADenseQueryHasAnEventWhereverTwoOfItsBlocksLieInTheClip) {
  // 100 frames of blocks: frame 0 without one, frame t's A codeword t % 256, B codeword 255 - t.
  IdentifyQuery query;
  query.blocks.resize(100);
  for (int t = 1; t < 100; ++t) {
    BlockChoices& block = query.blocks[size_t(t)];
    block.a[0] = uint8_t(t);
    block.aCount = 1;
    block.b[0] = uint8_t(255 - t);
    block.b[1] = uint8_t(t);
    block.bCount = 2;
  }
  const std::vector<QueryEvent> positions = QueryPositions(query);
  // Blocks 1 and 2 of the first event lie in frames 1..99 from t = -63 (t + 64 >= 1); the last
  // event with two blocks inside starts at 67 (67 + 32 <= 99).
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front().frame, -63);
  EXPECT_EQ(positions.back().frame, 67);
  EXPECT_EQ(positions.size(), size_t(67 + 63 + 1));
  for (const QueryEvent& p : positions) {
    EXPECT_GE(PresentBlocks(p), kMinPresentBlocks) << p.frame;
    for (int b = 0; b < 4; ++b) {
      const int at = p.frame + 32 * b;
      if (at < 1 || at > 99) {
        EXPECT_EQ(p.choiceCount[b], 0) << p.frame << " block " << b;
      } else if (b == 0) {
        ASSERT_EQ(p.choiceCount[0], 1);
        EXPECT_EQ(p.choices[0][0], at);
      } else {
        ASSERT_EQ(p.choiceCount[b], 2);
        EXPECT_EQ(p.choices[b][0], 255 - at);
        EXPECT_EQ(p.choices[b][1], at);
      }
    }
  }
}

TEST(QueryPositions, OnsetEventsAreTheirOwnPositionsInFrameOrder) {
  IdentifyQuery query;
  QueryEvent late{}, early{};
  late.frame = 90;
  early.frame = 3;
  for (int b = 0; b < 4; ++b) late.choiceCount[b] = early.choiceCount[b] = 1;
  query.events = {late, early};
  const std::vector<QueryEvent> positions = QueryPositions(query);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].frame, 3);
  EXPECT_EQ(positions[1].frame, 90);
}

}  // namespace
}  // namespace harkwell_server
