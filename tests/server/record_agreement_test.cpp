#include "server/identify/record_agreement.h"

#include <gtest/gtest.h>

#include "server/identify/match_decision.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {
namespace {

// `events` as another engine's analysis of the same recording might give them: every
// `dropEvery`-th event missing, one block of every `changeEvery`-th on another codeword, and
// all of them `shift` frames later.
std::vector<RecordEvent> Reanalysed(std::vector<RecordEvent> events, int shift, int dropEvery,
                                    int changeEvery) {
  std::vector<RecordEvent> out;
  for (size_t i = 0; i < events.size(); ++i) {
    if (dropEvery > 0 && i % size_t(dropEvery) == 0) continue;
    RecordEvent event = events[i];
    event.startFrame += shift;
    if (changeEvery > 0 && i % size_t(changeEvery) == 1) event.codewords[i % 4] ^= 0x5A;
    out.push_back(event);
  }
  return out;
}

TEST(RecordAgreement, TwoAnalysesOfOneRecordingAgreeAndOtherEventsDoNot) {
  const std::vector<RecordEvent> track = MakeEvents(900, 20, 12, 1);  // about 4 minutes
  const std::vector<RecordEvent> hour = MakeEvents(25000, 20, 12, 5);
  std::vector<RecordEvent> repeated;  // one event again and again: a record made to match
  for (int i = 0; i < 900; ++i) repeated.push_back(RecordEvent{20 + 12 * i, {1, 2, 3, 4}});
  std::vector<RecordEvent> halfTrack(track.begin() + 450, track.end());  // its second half
  const struct {
    const char* what;
    std::vector<RecordEvent> first, second;
    bool agree;
  } cases[] = {
      {"the same record", track, track, true},
      {"another analysis of it", Reanalysed(track, 3, 4, 5), track, true},
      {"the other way round", track, Reanalysed(track, -40, 3, 4), true},
      {"a record longer than the stretch compared", hour, Reanalysed(hour, 1, 5, 5), true},
      {"its second half only", halfTrack, track, true},
      {"other music", MakeEvents(900, 20, 12, 2), track, false},
      {"random events, one by one like the track's",
       MakeEvents(900, 20, 12, 3), Reanalysed(track, 0, 0, 0), false},
      {"one event repeated", repeated, track, false},
      {"nothing", {}, track, false},
  };
  for (const auto& c : cases) {
    const RecordAgreement agreement = CompareRecords(c.first, c.second);
    EXPECT_EQ(agreement.agree, c.agree) << c.what << ": " << agreement.significance;
    if (c.agree) {
      // Far beyond what an answer needs: two analyses of one recording are no close call.
      EXPECT_GT(agreement.significance, 10 * kMinSignificance) << c.what;
    }
  }
}

}  // namespace
}  // namespace harkwell_server
