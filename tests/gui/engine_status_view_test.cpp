/*
 * Tests DescribeEngineStatus, which turns a status record, the pid of the engine running now (0
 * for none) and the current time into a state line, a progress line and whether to offer starting
 * now. The helpers build records for one fixed pid, started ten minutes before kNow. The fixture
 * sets TZ to UTC so the clock times in the text do not depend on the machine.
 */
#include "gui/engine_status_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace brek::zomelo {
namespace {

constexpr pid_t kEngine = 4242;
constexpr time_t kNow = 1765548123;  // 12 Dec 2025 14:02:03 UTC

// Counts default to all zero, and changed is kNow, so by default the text shows only the time of
// day.
EngineStatus Status(EnginePhase phase, EngineCounts counts = {}) {
  EngineStatus status;
  status.pid = kEngine;
  status.phase = phase;
  status.counts = counts;
  status.started = kNow - 600;
  status.changed = kNow;
  return status;
}

EngineStatus Track(const char* artist, const char* title, EngineCounts counts) {
  EngineStatus status = Status(EnginePhase::kFingerprinting, counts);
  strcpy(status.artist, artist);
  strcpy(status.title, title);
  return status;
}

// A changed time on an earlier day makes the text name the day and month as well.
EngineStatus Stopped(const char* reason, time_t changed = kNow) {
  EngineStatus status = Status(EnginePhase::kStopped, {12, 10, 0, 0, 0, 0, 0});
  strcpy(status.reason, reason);
  status.changed = changed;
  return status;
}

class EngineStatusViewTest : public ::testing::Test {
 protected:
  EngineStatusViewTest() {
    // tzset makes the new TZ take effect for local time conversion. The destructor undoes it, so
    // later tests get the process's own zone again.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~EngineStatusViewTest() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(EngineStatusViewTest, TellsEachPhaseAndItsProgress) {
  const EngineCounts scanned{5001, 4000, 0, 0, 0, 1203, 0};
  // "13 of 40" in the case below is traced as 11 fingerprinted plus 1 passed over plus the track
  // in hand, out of the fourth count, 40. With {1,1,1,1,0,0,0} the same sum gives 1 of 1.
  const EngineCounts midway{5001, 4000, 1243, 40, 11, 1203, 1};
  // The progress line names only counts that are not zero, uses singular words for one and commas
  // for thousands. {0,0,0,2,5,0,0} gives just "5 fingerprinted", and 5+0+1 is capped to 2 of 2.
  // With no total at all, the "x of y" part is left out.
  const struct {
    EngineStatus status;
    pid_t running;
    EngineStatusText text;
  } cases[] = {
      {Status(EnginePhase::kWaiting), kEngine,
       {"Waiting until you leave the computer alone", ""}},
      {Status(EnginePhase::kWaiting, {1, 1, 0, 0, 0, 0, 0}), kEngine,
       {"Waiting until you leave the computer alone", "1 file seen, 1 audio file"}},
      {Status(EnginePhase::kLookingUp), kEngine, {"Looking for the analysis server", ""}},
      {Status(EnginePhase::kScanning, scanned), kEngine,
       {"Looking through your music", "5,001 files seen, 4,000 audio files, 1,203 already known"}},
      {Status(EnginePhase::kAsking, scanned), kEngine,
       {"Asking the analysis server which tracks it needs",
        "5,001 files seen, 4,000 audio files, 1,203 already known"}},
      {Track("Artist", "Title", midway), kEngine,
       {"Fingerprinting 13 of 40: Artist - Title",
        "5,001 files seen, 4,000 audio files, 1,203 already known, 11 fingerprinted, "
        "1 passed over"}},
      {Track("", "Only a Title", {1, 1, 1, 1, 0, 0, 0}), kEngine,
       {"Fingerprinting 1 of 1: Only a Title", "1 file seen, 1 audio file"}},
      {Track("", "", {1, 1, 1, 1, 0, 0, 0}), kEngine, {"Fingerprinting 1 of 1", "1 file seen, 1 audio file"}},
      // Counts that do not add up never show a track past the last.
      {Track("A", "T", {0, 0, 0, 2, 5, 0, 0}), kEngine, {"Fingerprinting 2 of 2: A - T", "5 fingerprinted"}},
      {Track("A", "T", {}), kEngine, {"Fingerprinting: A - T", ""}},
      {Status(EnginePhase::kDone, {5001, 4000, 1243, 40, 40, 1203, 0}), 0,
       {"Done at 14:02: 40 tracks fingerprinted, 1,203 already known", kNotRunningText, true}},
      {Status(EnginePhase::kDone, {1, 1, 1, 1, 1, 0, 2}), 0,
       {"Done at 14:02: 1 track fingerprinted, 0 already known, 2 passed over", kNotRunningText,
        true}},
      {Stopped("the analysis server could not be reached"), 0,
       {"Stopped at 14:02: the analysis server could not be reached", kNotRunningText, true}},
      {Stopped("stopped by you", kNow - 86400), 0,
       {"Stopped on 11 Dec at 14:02: stopped by you", kNotRunningText, true}},
      {Stopped(""), 0, {"Stopped at 14:02", kNotRunningText, true}},
      // The engine that finished is still ending.
      {Stopped("stopped by you"), kEngine, {"Stopped at 14:02: stopped by you", ""}},
  };
  // Finished phases offer starting now and show kNotRunningText only when no engine runs. Passing
  // kEngine as running, as the last case does, gives an empty progress line and no offer.
  for (const auto& c : cases) {
    const EngineStatusText text = DescribeEngineStatus(&c.status, c.running, kNow);
    EXPECT_EQ(text.state, c.text.state) << EnginePhaseName(c.status.phase);
    EXPECT_EQ(text.progress, c.text.progress) << c.text.state;
    EXPECT_EQ(text.startNow, c.text.startNow) << c.text.state;
  }
}

// The status is used only when its pid is the running one. With no engine, even a mid-run status
// reads as not running. With another pid (99), any status, including a finished one, reads as
// "Running".
TEST_F(EngineStatusViewTest, WithoutACurrentStatusItTellsWhetherAnEngineRuns) {
  const EngineStatus midRun = Track("A", "T", {1, 1, 1, 1, 0, 0, 0});
  const EngineStatus done = Status(EnginePhase::kDone);
  const struct {
    const char* what;
    const EngineStatus* status;
    pid_t running;
    EngineStatusText text;
  } cases[] = {
      {"no status, no engine", nullptr, 0, {kNotRunningText, "", true}},
      {"its engine is gone", &midRun, 0, {kNotRunningText, "", true}},
      {"no status of a running engine", nullptr, 99, {"Running", ""}},
      {"another engine runs now", &midRun, 99, {"Running", ""}},
      {"a new run after a finished one", &done, 99, {"Running", ""}},
  };
  for (const auto& c : cases) {
    const EngineStatusText text = DescribeEngineStatus(c.status, c.running, kNow);
    EXPECT_EQ(text.state, c.text.state) << c.what;
    EXPECT_EQ(text.progress, c.text.progress) << c.what;
    EXPECT_EQ(text.startNow, c.text.startNow) << c.what;
  }
}

}  // namespace
}  // namespace brek::zomelo
