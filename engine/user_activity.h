// The user-activity gate: the engine works only while the user leaves the machine alone.
#pragma once

#include <cstdint>

namespace brek::zomelo {

// Compares the pointer and the keyboard with what the previous call saw. While the user was
// active within the last ten calls it sleeps one second and returns true (the caller checks
// its own stop conditions and calls again); otherwise it returns false at once. Caps Lock that
// is merely engaged is not activity. Any thread: a call made while another sleeps its interval
// pauses to the end of that interval and counts no interval of its own. While the user counts
// as idle, the pointer and keys are read at most every kIdleReadIntervalMs: the analysis asks
// once a hop, far more often than a person moves, and each read is a round trip to the display.
bool PauseWhileUserActive();

inline constexpr int64_t kIdleReadIntervalMs = 100;

// Told, from the thread that calls the gate, when the gate begins to pause callers (true) and
// when it lets them go on again (false). Null for none.
using UserActivityListener = void (*)(void* context, bool pausing);
void SetUserActivityListener(UserActivityListener listener, void* context);

// What the gate reads, and how it sleeps; tests put their own in.
struct UserInput {
  int16_t h, v;  // pointer position, global coordinates
  bool keyDown;  // any key but Caps Lock held
};
using ReadUserInput = UserInput (*)();
using SleepOneInterval = void (*)();
// With sources given, an idle call reads them at most every `idleReadIntervalMs` (0: every
// call); null sources restore the defaults.
void SetUserActivitySourcesForTesting(ReadUserInput read, SleepOneInterval sleep,
                                      int64_t idleReadIntervalMs = 0);

}  // namespace brek::zomelo
