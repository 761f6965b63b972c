/*
 * Tests the identify wire format from both sides. ParseIdentifyQuery must read events, dense
 * blocks and peak pairs. It must refuse malformed, repeated, out-of-range and oversized bodies.
 * FormatIdentifyQuery and FormatMatches must each produce text that their parser reads back
 * unchanged, apart from stated rounding. Parse wraps the parser so each test checks only its 0 or
 * -1 return. The refusal test also checks that a rejected body leaves every list of a fresh query
 * empty.
 */
#include "wire/identify_format.h"

#include <gtest/gtest.h>

namespace brek::zomelo {
namespace {

// Returns ParseIdentifyQuery's 0 or -1; the problem text is discarded because no test looks at it.
int Parse(const std::string& body, IdentifyQuery* query) {
  std::string problem;
  return ParseIdentifyQuery(body.data(), body.size(), query, &problem);
}

// Builds {"member": [entry,entry,...]} with count copies; for example Repeated("pairs", "[1,1]",
// 2) gives {"pairs": [[1,1],[1,1]]}. The refusal test uses it to go one entry past each list's
// limit.
std::string Repeated(const std::string& member, const std::string& entry, size_t count) {
  std::string body = "{\"" + member + "\": [";
  // The comma goes before every entry but the first, so the list stays valid JSON.
  for (size_t i = 0; i < count; ++i) body += (i ? "," : "") + entry;
  return body + "]}";
}

TEST(IdentifyFormat, ReadsBothFormsOfEvents) {
  IdentifyQuery query;
  // The first event is the flat form: a frame, then one number for each of the four positions. The
  // second mixes lists with bare numbers, and ends with [255], the largest choice value accepted.
  ASSERT_EQ(Parse(R"({"events": [[12, 1, 2, 3, 4], [40, [5, 6], 7, [8, 9, 10], [255]]]})",
                  &query),
            0);
  const std::vector<QueryEvent>& events = query.events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(query.blocks.empty());
  EXPECT_EQ(events[0].frame, 12);
  // A bare number counts as a list of one: choiceCount is 1 and the value sits in choices[...][0].
  EXPECT_EQ(events[0].choiceCount[3], 1);
  EXPECT_EQ(events[0].choices[3][0], 4);
  EXPECT_EQ(events[1].frame, 40);
  EXPECT_EQ(events[1].choiceCount[0], 2);
  EXPECT_EQ(events[1].choices[0][1], 6);
  EXPECT_EQ(events[1].choiceCount[2], 3);
  EXPECT_EQ(events[1].choices[2][2], 10);
  EXPECT_EQ(events[1].choices[3][0], 255);
  // Reusing the same query checks that an empty list parses and leaves events empty rather than
  // holding the two earlier events.
  ASSERT_EQ(Parse(R"({"events": []})", &query), 0);
  EXPECT_TRUE(query.events.empty());
}

TEST(IdentifyFormat, ReadsDenseBlocksWithAndWithoutEvents) {
  IdentifyQuery query;
  // Each block is an a part and a b part, each a number or a list. [[], []] is an empty block, and
  // the third block pairs a list in a with a bare number in b.
  ASSERT_EQ(Parse(R"({"blocks": [[[], []], [7, [8, 9]], [[1, 2, 3], 4]]})", &query), 0);
  ASSERT_EQ(query.blocks.size(), 3u);
  EXPECT_EQ(query.blocks[0].aCount, 0);  // no block at frame 0
  EXPECT_EQ(query.blocks[0].bCount, 0);
  EXPECT_EQ(query.blocks[1].aCount, 1);
  EXPECT_EQ(query.blocks[1].a[0], 7);
  EXPECT_EQ(query.blocks[1].bCount, 2);
  EXPECT_EQ(query.blocks[1].b[1], 9);
  EXPECT_EQ(query.blocks[2].aCount, 3);
  EXPECT_EQ(query.blocks[2].a[2], 3);
  EXPECT_EQ(query.blocks[2].b[0], 4);
  // events and blocks may come in one body, each read into its own vector.
  ASSERT_EQ(Parse(R"({"events": [[1, 2, 3, 4, 5]], "blocks": [[1, 2]]})", &query), 0);
  EXPECT_EQ(query.events.size(), 1u);
  EXPECT_EQ(query.blocks.size(), 1u);
}

TEST(IdentifyFormat, ReadsPeakPairsBesideTheBlocks) {
  IdentifyQuery query;
  // 2097151 as a key and 16777216 as a frame are accepted here; one past each is refused in
  // RefusesEverythingElse.
  ASSERT_EQ(
      Parse(R"({"blocks": [[1, 2]], "pairs": [[0, 3], [2097151, 16777216], [42, 0]]})", &query), 0);
  ASSERT_EQ(query.pairs.size(), 3u);
  EXPECT_EQ(query.pairs[1].key, 2097151u);
  EXPECT_EQ(query.pairs[1].frame, 16777216);
  EXPECT_EQ(query.pairs[2].key, 42u);
  ASSERT_EQ(Parse(R"({"pairs": []})", &query), 0);  // a clip too short for any
  EXPECT_TRUE(query.pairs.empty());
}

TEST(IdentifyFormat, RefusesEverythingElse) {
  // Each body breaks one rule: not one whole object, trailing text, wrong arity, a value out of
  // range or not a whole number, empty or nested lists, a wrong type, a member given twice, an
  // unknown or missing member, deep nesting, one entry too many, or a body longer than
  // kMaxIdentifyBody.
  const std::string bad[] = {
      "",
      "{",
      "[[1, 2, 3, 4, 5]]",
      R"({"events": [[1, 2, 3, 4, 5]]} x)",
      R"({"events": [[1, 2, 3, 4]]})",
      R"({"events": [[1, 2, 3, 4, 5, 6]]})",
      R"({"events": [[1, 2, 3, 4, 256]]})",
      R"({"events": [[-1, 2, 3, 4, 5]]})",
      R"({"events": [[16777217, 2, 3, 4, 5]]})",
      R"({"events": [[1.5, 2, 3, 4, 5]]})",
      R"({"events": [[1, [], 3, 4, 5]]})",
      R"({"events": [[1, [2, 3, 4, 5], 3, 4, 5]]})",
      R"({"events": [[[1], 2, 3, 4, 5]]})",
      R"({"events": [[1, [[2]], 3, 4, 5]]})",
      R"({"events": [[1, "2", 3, 4, 5]]})",
      R"({"events": [[1, null, 3, 4, 5]]})",
      R"({"events": [1, 2, 3, 4, 5]})",
      R"({"events": {}})",
      R"({"events": [], "events": []})",
      R"({"blocks": [], "blocks": []})",
      R"({"blocks": [[1]]})",
      R"({"blocks": [[1, 2, 3]]})",
      R"({"blocks": [[1, [2, 3, 4, 5]]]})",
      R"({"blocks": [[256, 2]]})",
      R"({"blocks": [[-1, 2]]})",
      R"({"blocks": [[[[1]], 2]]})",
      R"({"blocks": [1, 2]})",
      R"({"blocks": {}})",
      R"({"pairs": [[2097152, 3]]})",
      R"({"pairs": [[-1, 3]]})",
      R"({"pairs": [[1, 16777217]]})",
      R"({"pairs": [[1, 2, 3]]})",
      R"({"pairs": [[1]]})",
      R"({"pairs": [[1, [2]]]})",
      R"({"pairs": [1, 2]})",
      R"({"pairs": [], "pairs": []})",
      R"({"limit": 3})",
      R"({})",
      R"({"events": [[1, 2, 3, 4, 5]], "extra": 1})",
      std::string(100000, '['),
      Repeated("events", "[1,1,1,1,1]", kMaxQueryEvents + 1),
      Repeated("blocks", "[1,1]", kMaxQueryBlocks + 1),
      Repeated("pairs", "[1,1]", kMaxQueryPairs + 1),
      "{\"events\": [[1, 2, 3, 4, 5]]}" + std::string(kMaxIdentifyBody, ' '),
  };
  // Each case gets a fresh query, so finding it empty after -1 shows that a refused body leaves no
  // partial entries behind.
  for (const std::string& body : bad) {
    IdentifyQuery query;
    // Only the first 80 characters are printed, because some bodies run to 100000 bytes or more.
    EXPECT_EQ(Parse(body, &query), -1) << body.substr(0, 80);
    EXPECT_TRUE(query.events.empty() && query.blocks.empty() && query.pairs.empty())
        << body.substr(0, 80);
  }
}

TEST(IdentifyFormat, WhatAClientFormatsTheServerReads) {
  IdentifyQuery sent;
  QueryEvent a{};
  a.frame = 7;
  // Each position gets 1 + b % 3 choices (1, 2, 3, 1) with values 10 * b + i, so every value is
  // distinct and a swapped position or choice would show.
  for (int b = 0; b < 4; ++b) {
    a.choiceCount[b] = uint8_t(1 + b % 3);
    for (int i = 0; i < a.choiceCount[b]; ++i) a.choices[b][i] = uint8_t(10 * b + i);
  }
  sent.events = {a};
  // An empty block, one with three a values and one b value, and one with one a and two b. The
  // counts given in each initializer match its lists.
  sent.blocks = {BlockChoices{}, BlockChoices{{1, 2, 3}, {4}, 3, 1},
                 BlockChoices{{5}, {6, 7}, 1, 2}};
  // A key just below kMaxPairKey checks that large keys survive the round trip.
  sent.pairs = {QueryPair{kMaxPairKey - 1, 4}, QueryPair{0, 9}};
  IdentifyQuery read;
  ASSERT_EQ(Parse(FormatIdentifyQuery(sent), &read), 0);
  ASSERT_EQ(read.pairs.size(), 2u);
  EXPECT_EQ(read.pairs[0].key, kMaxPairKey - 1);
  EXPECT_EQ(read.pairs[0].frame, 4);
  EXPECT_EQ(read.pairs[1].key, 0u);
  EXPECT_EQ(read.pairs[1].frame, 9);
  ASSERT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0].frame, 7);
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(read.events[0].choiceCount[b], a.choiceCount[b]);
    for (int i = 0; i < a.choiceCount[b]; ++i) {
      EXPECT_EQ(read.events[0].choices[b][i], a.choices[b][i]);
    }
  }
  ASSERT_EQ(read.blocks.size(), 3u);
  for (size_t t = 0; t < 3; ++t) {
    const BlockChoices &x = sent.blocks[t], &y = read.blocks[t];
    ASSERT_EQ(y.aCount, x.aCount);
    ASSERT_EQ(y.bCount, x.bCount);
    for (int i = 0; i < x.aCount; ++i) EXPECT_EQ(y.a[i], x.a[i]);
    for (int i = 0; i < x.bCount; ++i) EXPECT_EQ(y.b[i], x.b[i]);
  }

  // The first match carries a byte that is not UTF-8 in its artist, and values with more digits
  // than the format keeps.
  const std::vector<Match> matches = {
      {"0123456789abcdef", "Band \xFF", "Song", 12.25, 0.98765, 83.4567, true},
      {"fedcba9876543210", "Band", "Other", 9, 0.7, 1, false}};
  std::vector<Match> answer;
  const std::string body = FormatMatches(matches);
  // The offset 83.4567 is written to three decimals as 83.457, and confirmed follows it as the
  // last member.
  EXPECT_NE(body.find("\"offset\":83.457,\"confirmed\":true}"), std::string::npos) << body;
  ASSERT_EQ(ParseMatches(body, &answer), 0);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_TRUE(answer[0].confirmed);
  EXPECT_FALSE(answer[1].confirmed);
  EXPECT_EQ(answer[0].trackId, "0123456789abcdef");
  EXPECT_EQ(answer[0].artist, "Band \xEF\xBF\xBD");  // invalid UTF-8 replaced
  // The score comes back to one decimal (12.25 to 12.3) and the confidence to three (0.98765 to
  // 0.988).
  EXPECT_DOUBLE_EQ(answer[0].score, 12.3);
  EXPECT_DOUBLE_EQ(answer[0].confidence, 0.988);
  EXPECT_DOUBLE_EQ(answer[0].offset, 83.457);
  // A body without a matches member, here an error object, is refused.
  EXPECT_EQ(ParseMatches("{\"error\": \"x\"}", &answer), -1);
  // A server from before confirmation says nothing of it: its matches were all it had.
  ASSERT_EQ(ParseMatches("{\"matches\": [{\"trackId\": \"0123456789abcdef\"}]}", &answer), 0);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].confirmed);
}

}  // namespace
}  // namespace brek::zomelo
