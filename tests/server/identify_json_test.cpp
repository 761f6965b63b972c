#include "server/identify/identify_json.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

int Parse(const std::string& body, std::vector<QueryEvent>* events) {
  std::string problem;
  return ParseIdentifyRequest(body.data(), body.size(), events, &problem);
}

TEST(IdentifyJson, ReadsBothFormsOfEvents) {
  std::vector<QueryEvent> events;
  ASSERT_EQ(Parse(R"({"events": [[12, 1, 2, 3, 4], [40, [5, 6], 7, [8, 9, 10], [255]]]})",
                  &events),
            0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].frame, 12);
  EXPECT_EQ(events[0].choiceCount[3], 1);
  EXPECT_EQ(events[0].choices[3][0], 4);
  EXPECT_EQ(events[1].frame, 40);
  EXPECT_EQ(events[1].choiceCount[0], 2);
  EXPECT_EQ(events[1].choices[0][1], 6);
  EXPECT_EQ(events[1].choiceCount[2], 3);
  EXPECT_EQ(events[1].choices[2][2], 10);
  EXPECT_EQ(events[1].choices[3][0], 255);
  ASSERT_EQ(Parse(R"({"events": []})", &events), 0);
  EXPECT_TRUE(events.empty());
}

TEST(IdentifyJson, RefusesEverythingElse) {
  const std::string tooMany = [] {
    std::string body = R"({"events": [)";
    for (size_t i = 0; i <= kMaxQueryEvents; ++i)
      body += (i ? "," : "") + std::string("[1,1,1,1,1]");
    return body + "]}";
  }();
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
      R"({"limit": 3})",
      R"({})",
      R"({"events": [[1, 2, 3, 4, 5]], "extra": 1})",
      std::string(100000, '['),
      tooMany,
      "{\"events\": [[1, 2, 3, 4, 5]]}" + std::string(kMaxIdentifyBody, ' '),
  };
  for (const std::string& body : bad) {
    std::vector<QueryEvent> events;
    EXPECT_EQ(Parse(body, &events), -1) << body.substr(0, 80);
    EXPECT_TRUE(events.empty()) << body.substr(0, 80);
  }
}

TEST(IdentifyJson, WhatAClientFormatsTheServerReads) {
  QueryEvent a{};
  a.frame = 7;
  for (int b = 0; b < 4; ++b) {
    a.choiceCount[b] = uint8_t(1 + b % 3);
    for (int i = 0; i < a.choiceCount[b]; ++i) a.choices[b][i] = uint8_t(10 * b + i);
  }
  std::vector<QueryEvent> events;
  ASSERT_EQ(Parse(FormatIdentifyRequest({a}), &events), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 7);
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(events[0].choiceCount[b], a.choiceCount[b]);
    for (int i = 0; i < a.choiceCount[b]; ++i) EXPECT_EQ(events[0].choices[b][i], a.choices[b][i]);
  }

  const std::vector<Match> matches = {{"0123456789abcdef", "Band \xFF", "Song", 12.25, 83.4567}};
  std::vector<Match> read;
  ASSERT_EQ(ParseMatches(FormatMatches(matches), &read), 0);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].trackId, "0123456789abcdef");
  EXPECT_EQ(read[0].artist, "Band \xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_DOUBLE_EQ(read[0].score, 12.3);
  EXPECT_DOUBLE_EQ(read[0].offset, 83.457);
  EXPECT_EQ(ParseMatches("{\"error\": \"x\"}", &read), -1);
}

}  // namespace
}  // namespace harkwell_server
