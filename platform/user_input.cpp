#include "platform/user_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace platform {

namespace {

struct Display_ {
  Display* display = nullptr;
  int capsLock = -1;  // its keycode, ignored because it stays down while engaged
  bool tried = false;
  bool lost = false;  // the connection broke; the display is never used again
  PointerAndKeys last{0, 0, false};
};

// Xlib's own handlers print and call exit(1) when the connection breaks, on whichever thread
// asked. These return instead (the exit handler needs libX11 1.7 or later): the call under way
// fails, and the display is marked lost.
int IgnoreIOError(Display*) { return 0; }
void MarkLost(Display*, void* state) { static_cast<Display_*>(state)->lost = true; }

Display_& TheDisplay() {
  static Display_ state;
  if (!state.tried) {
    state.tried = true;
    const char* name = getenv("DISPLAY");
    if (name != nullptr && *name != '\0') state.display = XOpenDisplay(nullptr);
    if (state.display != nullptr) {
      XSetIOErrorHandler(IgnoreIOError);
      XSetIOErrorExitHandler(state.display, MarkLost, &state);
      state.capsLock = XKeysymToKeycode(state.display, XK_Caps_Lock);
    }
  }
  return state;
}

// The pointer and keys now; meaningless when the display is found lost meanwhile.
PointerAndKeys Query(Display_& state) {
  PointerAndKeys result = state.last;
  Window root = DefaultRootWindow(state.display), rootReturn, child;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (XQueryPointer(state.display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask)) {
    result.h = int16_t(rootX);
    result.v = int16_t(rootY);
  }
  if (state.lost) return result;
  char keys[32] = {};
  XQueryKeymap(state.display, keys);
  if (state.capsLock > 0 && state.capsLock < 256) {
    keys[state.capsLock / 8] = char(keys[state.capsLock / 8] & ~(1 << (state.capsLock % 8)));
  }
  result.keyDown = false;
  for (char byte : keys) result.keyDown = result.keyDown || byte != 0;
  return result;
}

}  // namespace

PointerAndKeys ReadPointerAndKeys() {
  Display_& state = TheDisplay();
  if (state.display != nullptr && !state.lost) {
    PointerAndKeys now = Query(state);
    // A lost display reads as a user who left the pointer where it was and holds no key.
    state.last = state.lost ? PointerAndKeys{state.last.h, state.last.v, false} : now;
  }
  return state.last;
}

}  // namespace platform
