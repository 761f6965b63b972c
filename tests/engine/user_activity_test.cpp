#include "engine/user_activity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace brek::zomelo {
namespace {

UserInput gInput;
std::atomic<int> gSleeps{0};
std::atomic<int> gSleeping{0}, gMostSleepingAtOnce{0};

// An interval that takes a moment, so that callers on several threads meet inside it.
void SleepAMoment() {
  int now = ++gSleeping;
  int most = gMostSleepingAtOnce;
  while (now > most && !gMostSleepingAtOnce.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  --gSleeping;
  ++gSleeps;
}

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gInput = UserInput{0, 0, false};
    gSleeps = 0;
    gMostSleepingAtOnce = 0;
    SetUserActivitySourcesForTesting([] { return gInput; }, [] { ++gSleeps; });
  }
  void TearDown() override { SetUserActivitySourcesForTesting(nullptr, nullptr); }
  // How many calls sleep before one returns false.
  int PausesUntilIdle() {
    int pauses = 0;
    while (PauseWhileUserActive()) ++pauses;
    return pauses;
  }
};

TEST_F(GateTest, TheFirstTenCallsSleepThenIdleCallsReturnAtOnce) {
  EXPECT_EQ(PausesUntilIdle(), 10);
  EXPECT_EQ(gSleeps, 10);
  EXPECT_FALSE(PauseWhileUserActive());
  EXPECT_EQ(gSleeps, 10);
}

TEST_F(GateTest, AMouseMoveStartsTheTenAgain) {
  PausesUntilIdle();
  gInput.h = 5;
  EXPECT_EQ(PausesUntilIdle(), 10);
  gInput.v = -3;  // either coordinate counts
  EXPECT_EQ(PausesUntilIdle(), 10);
}

TEST_F(GateTest, AHeldKeyKeepsItPausedUntilReleased) {
  PausesUntilIdle();
  gInput.keyDown = true;
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(PauseWhileUserActive());
  gInput.keyDown = false;
  EXPECT_EQ(PausesUntilIdle(), 9);  // the nine after the last call that saw the key
}

TEST_F(GateTest, CallersOnSeveralThreadsShareEachInterval) {
  SetUserActivitySourcesForTesting([] { return gInput; }, SleepAMoment);
  std::vector<std::thread> callers;
  std::atomic<int> pauses{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (PauseWhileUserActive()) ++pauses;
    });
  }
  for (auto& caller : callers) caller.join();
  // Ten quiet intervals, one after the other, however many analyses asked meanwhile.
  EXPECT_EQ(gSleeps, 10);
  EXPECT_EQ(gMostSleepingAtOnce, 1);
  EXPECT_GE(pauses, 10);
  EXPECT_FALSE(PauseWhileUserActive());
}

TEST_F(GateTest, AnIdleGateReadsTheDisplayAtMostEveryInterval) {
  static std::atomic<int> reads{0};
  SetUserActivitySourcesForTesting(
      [] {
        ++reads;
        return gInput;
      },
      [] {}, 50);
  PausesUntilIdle();
  reads = 0;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(PauseWhileUserActive());
  EXPECT_LE(reads, 1);  // a hop's worth of calls costs no round trip to the display
  gInput.h = 9;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(PauseWhileUserActive());  // the move is seen once the interval is over
}

struct Heard {
  std::vector<bool> pausing;
};

TEST_F(GateTest, TheListenerHearsWhenPausesBeginAndEnd) {
  Heard heard;
  SetUserActivityListener(
      [](void* h, bool pausing) { static_cast<Heard*>(h)->pausing.push_back(pausing); }, &heard);
  PausesUntilIdle();
  PauseWhileUserActive();
  gInput.keyDown = true;
  PauseWhileUserActive();
  gInput.keyDown = false;
  PausesUntilIdle();
  SetUserActivityListener(nullptr, nullptr);
  EXPECT_EQ(heard.pausing, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace brek::zomelo
