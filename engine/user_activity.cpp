#include "engine/user_activity.h"

#include <time.h>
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

void SleepOneSecond() {
  usleep(1000000);
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The gate's state, shared by the scan and every analysis under way.
std::mutex gLock;
std::condition_variable gIntervalOver;
ReadUserInput gRead = ReadPlatformInput;
SleepOneInterval gSleep = SleepOneSecond;
int16_t gLastH = 0, gLastV = 0;
int gQuietCalls = 0;      // pauses since activity was seen, that call's included; at most 10
bool gSleeping = false;   // a caller is sleeping the current interval
uint64_t gIntervals = 0;  // intervals slept so far
int64_t gIdleReadIntervalMs = kIdleReadIntervalMs;
int64_t gIdleSinceMs = 0;  // when an idle call last read the input
bool gPausing = false;     // what the listener was last told
UserActivityListener gListener = nullptr;
void* gListenerContext = nullptr;

// Tells the listener when the gate turns from letting callers go to pausing them, or back.
void Tell(bool pausing) {
  if (pausing == gPausing) return;
  gPausing = pausing;
  if (gListener != nullptr) gListener(gListenerContext, pausing);
}

}  // namespace

void SetUserActivitySourcesForTesting(ReadUserInput read, SleepOneInterval sleep,
                                      int64_t idleReadIntervalMs) {
  std::lock_guard<std::mutex> hold(gLock);
  gRead = read ? read : ReadPlatformInput;
  gSleep = sleep ? sleep : SleepOneSecond;
  gLastH = gLastV = 0;
  gQuietCalls = 0;
  gIdleReadIntervalMs = read ? idleReadIntervalMs : kIdleReadIntervalMs;
  gIdleSinceMs = 0;
  gPausing = false;
}

void SetUserActivityListener(UserActivityListener listener, void* context) {
  std::lock_guard<std::mutex> hold(gLock);
  gListener = listener;
  gListenerContext = context;
  gPausing = false;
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
  const bool idle = gQuietCalls > 9;
  if (idle && gIdleReadIntervalMs > 0) {
    const int64_t now = NowMs();
    if (now - gIdleSinceMs < gIdleReadIntervalMs) return false;
    gIdleSinceMs = now;
  }
  const UserInput input = gRead();
  if (input.h != gLastH || input.v != gLastV || input.keyDown) {
    gLastH = input.h;
    gLastV = input.v;
    gQuietCalls = 0;
  }
  if (gQuietCalls > 9) {
    Tell(false);
    return false;
  }
  Tell(true);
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
