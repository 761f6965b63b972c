/*
 * Looks up a window's controls by number, then sets or reads them. Each setter ignores a null
 * control, so callers can pass GetControl's result straight on even when the control does not
 * exist.
 */
#include "gui/controls.h"

#include "platform/four_cc.h"

namespace brek {

platform::ControlRef GetControl(platform::WindowRef window, int number) {
  const platform::ControlID id{platform::FourCC("BREK"), number};
  platform::ControlRef control = nullptr;
  // The lookup status is ignored; on failure control stays nullptr.
  platform::GetControlByID(window, &id, &control);
  return control;
}

void ControlSetValue(platform::ControlRef control, int value) {
  if (control != nullptr) platform::SetControlValue(control, static_cast<int16_t>(value));
}

bool ControlGetBool(platform::ControlRef control) {
  return control != nullptr && platform::GetControlValue(control) != 0;
}

void ControlSetText(platform::ControlRef control, const char* utf8) {
  if (control != nullptr) platform::SetControlText(control, utf8);
}

void ControlSetVisible(platform::ControlRef control, bool visible) {
  if (control != nullptr) platform::SetControlVisibility(control, visible);
}

}  // namespace brek
