// The golden fingerprint: the exact events of a committed fixture, read through the decoder, on
// every SIMD instruction set the run-time dispatch may choose. A change that moves an event or
// changes a codeword fails here. The fixture's decisions hold with a margin (its events stay
// put when every spectrum value moves by up to 64 units in the last place), so another FFT plan
// or a reordered but exact computation passes; the stage tests compare each stage with its
// definition bit for bit. Update the table only on purpose: the failure prints the new one.
//
// The fixture is made by: tests/data/make_onsets_aiff.py tests/data/onsets.aiff
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/event_detection.h"
#include "audio/simple_sound_file.h"
#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

struct Event {
  int startFrame;
  std::array<int, 12> nearest;  // the three nearest codewords of blocks 0, 1, 2 and 3
  bool operator==(const Event&) const = default;
};

// The events of onsets.aiff, nearest three codewords per block.
const Event kGolden[] = {
    {5, {165, 231, 39, 38, 84, 123, 173, 75, 214, 219, 206, 149}},
    {14, {240, 219, 208, 151, 200, 197, 46, 241, 13, 94, 209, 65}},
    {18, {131, 153, 62, 94, 209, 220, 46, 191, 167, 113, 62, 234}},
    {22, {131, 153, 62, 141, 94, 51, 132, 46, 99, 42, 195, 218}},
    {26, {1, 11, 87, 141, 59, 253, 68, 229, 112, 46, 63, 61}},
    {30, {139, 1, 11, 177, 223, 51, 229, 68, 112, 63, 24, 46}},
    {34, {27, 184, 73, 17, 75, 173, 219, 206, 215, 46, 241, 61}},
    {38, {135, 132, 252, 173, 75, 214, 206, 219, 86, 104, 74, 83}},
    {43, {135, 91, 252, 241, 46, 13, 94, 177, 86, 94, 109, 220}},
    {47, {91, 117, 247, 46, 63, 241, 94, 62, 209, 251, 94, 245}},
    {50, {230, 153, 77, 46, 191, 167, 113, 62, 234, 251, 113, 33}},
    {58, {141, 207, 181, 68, 229, 112, 46, 63, 61, 122, 106, 207}},
    {62, {48, 221, 230, 229, 68, 112, 63, 24, 46, 219, 159, 123}},
    {66, {53, 230, 52, 219, 206, 215, 46, 241, 61, 219, 18, 232}},
    {70, {53, 209, 246, 206, 219, 86, 104, 74, 83, 232, 72, 168}},
    {74, {248, 195, 54, 86, 94, 202, 94, 109, 209, 42, 188, 168}},
    {78, {195, 3, 54, 94, 209, 65, 94, 245, 148, 244, 234, 156}},
    {85, {180, 137, 45, 42, 113, 218, 113, 251, 5, 94, 109, 245}},
    {89, {15, 198, 232, 61, 46, 167, 122, 106, 207, 155, 234, 70}},
    {93, {15, 198, 217, 63, 46, 104, 219, 122, 4, 33, 11, 229}},
    {98, {17, 209, 13, 46, 241, 61, 219, 18, 232, 112, 68, 229}},
    {102, {17, 125, 13, 104, 74, 83, 232, 72, 168, 20, 15, 240}},
    {105, {125, 62, 196, 94, 209, 220, 42, 168, 188, 116, 130, 73}},
    {109, {230, 48, 19, 94, 245, 220, 244, 234, 42, 105, 166, 103}},
    {112, {230, 62, 107, 251, 5, 234, 94, 244, 177, 105, 166, 151}},
    {117, {107, 22, 93, 113, 251, 5, 94, 109, 245, 177, 202, 205}},
    {120, {99, 137, 202, 122, 106, 207, 94, 245, 234, 177, 160, 223}},
    {124, {144, 195, 99, 122, 219, 4, 33, 11, 229, 247, 179, 232}},
    {132, {28, 99, 163, 232, 61, 30, 20, 15, 240, 143, 169, 203}},
    {141, {230, 31, 167, 244, 234, 42, 105, 166, 103, 245, 15, 53}},
    {146, {138, 205, 22, 94, 245, 177, 151, 177, 202, 219, 123, 138}},
    {149, {205, 117, 22, 94, 109, 245, 177, 202, 205, 123, 253, 181}},
    {153, {1, 27, 184, 155, 234, 70, 177, 223, 160, 110, 208, 55}},
    {157, {17, 209, 1, 33, 11, 229, 0, 97, 200, 105, 111, 138}},
    {161, {209, 17, 106, 112, 68, 229, 254, 39, 200, 171, 30, 73}},
    {164, {111, 214, 243, 20, 15, 240, 143, 169, 203, 171, 241, 63}},
    {168, {232, 218, 64, 130, 145, 116, 218, 38, 189, 46, 242, 13}},
    {171, {177, 93, 120, 171, 116, 103, 218, 38, 189, 64, 18, 179}},
};

std::string Table(const std::vector<Event>& events) {
  std::string text;
  char line[160];
  for (const Event& e : events) {
    snprintf(line, sizeof line, "    {%d, {", e.startFrame);
    text += line;
    for (int i = 0; i < 12; ++i) {
      snprintf(line, sizeof line, i == 0 ? "%d" : ", %d", e.nearest[size_t(i)]);
      text += line;
    }
    text += "}},\n";
  }
  return text;
}

int Collect(void* context, int count, const unsigned char* indices, const double*, int startFrame) {
  Event event{startFrame, {}};
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 3; ++i) {
      event.nearest[size_t(3 * b + i)] = i < count ? indices[b * count + i] : -1;
    }
  }
  static_cast<std::vector<Event>*>(context)->push_back(event);
  return 0;
}

std::vector<Event> Fingerprint(int count) {
  SimpleSoundFile_QT stream(HARKWELL_TEST_DATA "/onsets.aiff");
  EXPECT_EQ(stream.moreData, 1) << "cannot open the fixture";
  std::vector<Event> events;
  AnalysisOptions options{count, nullptr, nullptr};
  EXPECT_EQ(analyzeStream(stream, &events, Collect, &options), 0);
  return events;
}

// On every SIMD instruction set the run-time dispatch may choose.
TEST(GoldenEvents, TheFixtureGivesExactlyTheRecordedEvents) {
  const std::vector<Event> golden(std::begin(kGolden), std::end(kGolden));
  harkwell_test::ForEachSimdTarget([&] {
    const std::vector<Event> three = Fingerprint(3);
    EXPECT_EQ(three, golden) << "the events are now:\n" << Table(three);

    // With one codeword per block, each block's codeword is the nearest of the three.
    const std::vector<Event> one = Fingerprint(1);
    ASSERT_EQ(one.size(), three.size());
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i].startFrame, three[i].startFrame) << i;
      for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(one[i].nearest[size_t(3 * b)], three[i].nearest[size_t(3 * b)])
            << "event " << i << " block " << b;
      }
    }
  });
}

}  // namespace
}  // namespace brek::zomelo
