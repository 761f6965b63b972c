// A window's controls, found by their ID: the "controlSignature" and "controlID" properties
// that the interface file gives them. A label given "elide" = "middle" or "right" shows as much
// of its text as fits, cut there, with the whole text as its tool tip.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "platform/window.h"

namespace platform {

struct ControlID {
  uint32_t signature;
  int32_t id;
};
struct ControlObject;  // the toolkit's widget
using ControlRef = ControlObject*;

constexpr OSStatus errUnknownControl = -30584;

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* control);
// A check box's state (0 or 1), or a slider's or progress bar's value.
void SetControlValue(ControlRef control, int16_t value);
int16_t GetControlValue(ControlRef control);
// The text a static text, button or text field shows, as UTF-8.
OSStatus SetControlText(ControlRef control, const char* utf8);
std::string GetControlText(ControlRef control);
// Shows or hides the control; a hidden control takes no room in its window.
void SetControlVisibility(ControlRef control, bool visible);
// Whether the control is set to show (even while its window is hidden).
bool IsControlVisible(ControlRef control);
// Clicks the control as the user would (tests).
void ClickControl(ControlRef control);

}  // namespace platform
