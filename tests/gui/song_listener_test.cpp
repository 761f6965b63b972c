/*
 * Checks how a listen result turns into the line shown to the user, and how an input level maps
 * onto a 0 to 100 meter. Result and Track build the inputs, with empty defaults, so each case
 * states only what it tests.
 */
#include "gui/song_listener.h"

#include <gtest/gtest.h>

namespace brek::zomelo {
namespace {

using harkwell_query::ListenOutcome;
using harkwell_query::ListenResult;

ListenResult Result(ListenOutcome outcome, std::string problem = "",
                    std::vector<Match> matches = {}) {
  ListenResult result;
  result.outcome = outcome;
  result.problem = std::move(problem);
  result.matches = std::move(matches);
  return result;
}

// Every match gets confidence 0.97, so only the title, artist, offset and confirmed flag vary
// between cases.
Match Track(std::string title, std::string artist, double offset, bool confirmed = true) {
  Match match;
  match.title = std::move(title);
  match.artist = std::move(artist);
  match.offset = offset;
  match.confidence = 0.97;
  match.confirmed = confirmed;
  return match;
}

TEST(SongListenerTest, TheAnswerInPlainWords) {
  const struct {
    ListenResult result;
    const char* shown;
  } cases[] = {
      {Result(ListenOutcome::kAnswered, "",
              {Track("Third Light", "Warzone 2100 Project", 83.4), Track("Other", "", 1)}),
       "\u201cThird Light\u201d by Warzone 2100 Project, from 1:23 into the track"},
      {Result(ListenOutcome::kAnswered, "", {Track("", "", 5.9)}),
       "An untitled track, from 0:05 into the track"},
      {Result(ListenOutcome::kAnswered, "", {Track("Song", "Band", 61, false)}),
       "\u201cSong\u201d by Band, from 1:01 into the track (unconfirmed)"},
      {Result(ListenOutcome::kAnswered), "No match"},
      {Result(ListenOutcome::kSilence),
       "Heard nothing: is the music playing, and the sound input's volume up?"},
      {Result(ListenOutcome::kCannotRecord, "no sound server is running (PulseAudio or PipeWire)"),
       "Could not listen: no sound server is running (PulseAudio or PipeWire)."},
      {Result(ListenOutcome::kCannotAsk, "cannot reach the identification service at h:80: "
                                         "Connection refused"),
       "Could not ask what it is: cannot reach the identification service at h:80: Connection "
       "refused."},
      {Result(ListenOutcome::kCancelled), "Cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeListenResult(c.result), c.shown);
}

// At or below 0.001 the meter shows 0. Above that each tenfold rise adds about a third (0.01 gives
// 33, 0.1 gives 66), and levels of 1.0 or more are held at 100.
TEST(SongListenerTest, TheLevelMeterSpansTheNoiseFloorToFullScale) {
  const struct {
    float level;
    int meter;
  } cases[] = {{0.0f, 0}, {-1.0f, 0}, {0.0005f, 0}, {0.001f, 0}, {0.01f, 33},
               {0.1f, 66}, {1.0f, 100}, {2.0f, 100}};
  for (const auto& c : cases) EXPECT_EQ(LevelMeterValue(c.level), c.meter) << c.level;
}

}  // namespace
}  // namespace brek::zomelo
