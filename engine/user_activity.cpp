#include "engine/user_activity.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/user_input.h"

namespace brek::zomelo {

namespace {

UserInput ReadPlatformInput() {
  platform::PointerAndKeys state = platform::ReadPointerAndKeys();
  return UserInput{state.h, state.v, state.keyDown};
}

void SleepOneSecond() { usleep(1000000); }

// The gate's state, shared by the scan and every analysis under way.
std::mutex gLock;
std::condition_variable gIntervalOver;
ReadUserInput gRead = ReadPlatformInput;
SleepOneInterval gSleep = SleepOneSecond;
int16_t gLastH = 0, gLastV = 0;
int gQuietCalls = 0;     // pauses since activity was seen, that call's included; at most 10
bool gSleeping = false;  // a caller is sleeping the current interval
uint64_t gIntervals = 0;  // intervals slept so far

}  // namespace

void SetUserActivitySourcesForTesting(ReadUserInput read, SleepOneInterval sleep) {
  std::lock_guard<std::mutex> hold(gLock);
  gRead = read ? read : ReadPlatformInput;
  gSleep = sleep ? sleep : SleepOneSecond;
  gLastH = gLastV = 0;
  gQuietCalls = 0;
}

bool PauseWhileUserActive() {
  std::unique_lock<std::mutex> hold(gLock);
  if (gSleeping) {
    // Pause with the caller that sleeps this interval rather than count one more: ten quiet
    // intervals take ten seconds however many analyses ask.
    const uint64_t interval = gIntervals;
    gIntervalOver.wait(hold, [&] { return gIntervals != interval; });
    return true;
  }
  const UserInput input = gRead();
  if (input.h != gLastH || input.v != gLastV || input.keyDown) {
    gLastH = input.h;
    gLastV = input.v;
    gQuietCalls = 0;
  }
  if (gQuietCalls > 9) return false;
  gSleeping = true;
  hold.unlock();
  gSleep();
  hold.lock();
  ++gQuietCalls;
  ++gIntervals;
  gSleeping = false;
  gIntervalOver.notify_all();
  return true;
}

}  // namespace brek::zomelo
