// Timers on the main event loop, as the desktop's event-loop timers. Main thread only.
#pragma once

#include "platform/status.h"

namespace platform {

struct EventLoopTimer;
using EventLoopTimerRef = EventLoopTimer*;
using EventLoopTimerProcPtr = void (*)(EventLoopTimerRef timer, void* userData);

// Calls `fire` on the main thread after `delaySeconds`, then every `intervalSeconds` (0: only
// once). The timer stays installed until it is removed, also after a single firing.
OSStatus InstallEventLoopTimer(double delaySeconds, double intervalSeconds,
                               EventLoopTimerProcPtr fire, void* userData,
                               EventLoopTimerRef* timer);
// Stops and releases the timer; it may be called from the timer's own `fire`.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);

}  // namespace platform
