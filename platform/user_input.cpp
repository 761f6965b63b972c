#include "platform/user_input.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr xcb_keysym_t kCapsLockKeysym = 0xffe5;

// The display is spoken to through XCB, which reports a broken connection as a state of the
// connection. (Xlib instead calls exit(1), from inside XOpenDisplay too, before any handler of
// the program's can be set: a display that went away at the wrong moment ended the program.)
struct Display_ {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  int capsLock = -1;  // its keycode, ignored because it stays down while engaged
  bool tried = false;
  PointerAndKeys last{0, 0, false};
};

// The first keycode that gives Caps Lock, or -1.
int CapsLockKeycode(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_generic_error_t* error = nullptr;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), uint8_t(count)),
      &error);
  free(error);
  if (mapping == nullptr) return -1;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
  const int perKeycode = mapping->keysyms_per_keycode;
  int found = -1;
  for (int i = 0; perKeycode > 0 && i < length && found < 0; ++i) {
    if (keysyms[i] == kCapsLockKeysym) found = first + i / perKeycode;
  }
  free(mapping);
  return found;
}

Display_& TheDisplay() {
  static Display_ state;
  if (!state.tried) {
    state.tried = true;
    const char* name = getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return state;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return state;
    }
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (roots.rem == 0) {
      xcb_disconnect(connection);
      return state;
    }
    state.connection = connection;
    state.root = roots.data->root;
    state.capsLock = CapsLockKeycode(connection);
  }
  return state;
}

}  // namespace

PointerAndKeys ReadPointerAndKeys() {
  Display_& state = TheDisplay();
  if (state.connection == nullptr || xcb_connection_has_error(state.connection)) {
    // No display, or a lost one: a user who left the pointer where it was and holds no key.
    state.last.keyDown = false;
    return state.last;
  }
  // Both requests go out before either reply is awaited: one round trip.
  const xcb_query_pointer_cookie_t pointerAsked = xcb_query_pointer(state.connection, state.root);
  const xcb_query_keymap_cookie_t keysAsked = xcb_query_keymap(state.connection);
  // An error comes back in place of its reply (never queued as an event nobody reads).
  xcb_generic_error_t* pointerError = nullptr;
  xcb_generic_error_t* keysError = nullptr;
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(state.connection, pointerAsked, &pointerError);
  xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(state.connection, keysAsked, &keysError);
  free(pointerError);
  free(keysError);
  if (pointer != nullptr) {
    state.last.h = int16_t(pointer->root_x);
    state.last.v = int16_t(pointer->root_y);
  }
  state.last.keyDown = false;
  if (keys != nullptr) {
    uint8_t down[32];
    for (int i = 0; i < 32; ++i) down[i] = keys->keys[i];
    if (state.capsLock > 0 && state.capsLock < 256) {
      down[state.capsLock / 8] = uint8_t(down[state.capsLock / 8] & ~(1 << (state.capsLock % 8)));
    }
    for (uint8_t byte : down) state.last.keyDown = state.last.keyDown || byte != 0;
  }
  free(pointer);
  free(keys);
  return state.last;
}

}  // namespace platform
