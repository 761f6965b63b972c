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

}  // namespace
}  // namespace brek::zomelo
