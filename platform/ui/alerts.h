// A short alert about something that went wrong: a warning with an OK button, as a sheet on a
// parent window, or a window of its own without one.
#pragma once

#include "platform/window.h"

namespace platform {

// Shows the alert and returns at once; it goes away when the user dismisses it (or with its
// parent). `informativeText` may be empty.
void ShowStandardAlert(WindowRef parent, const char* text, const char* informativeText);

}  // namespace platform
