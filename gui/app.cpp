/*
 * Builds the preferences program from its interface file and answers its application-wide
 * commands. App opens the nib in a member declared before the window, so the window is built from
 * a live reference and destroyed before the nib is disposed. Run installs the menu bar and this
 * object as command handler, shows the window, then blocks in the event loop. ProcessCommand acts
 * on three commands, and UpdateCommandStatus decides which menu items stay usable.
 */
#include "gui/app.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "gui/open_url.h"
#include "platform/event_constants.h"
#include "platform/ui/menus.h"

namespace brek::zomelo {

namespace {

using platform::FourCC;

constexpr const char* kNibName = "main";
constexpr const char* kWindowName = "PrefsDialog";

constexpr uint32_t kPreferencesCommand = FourCC("pref");
constexpr uint32_t kWebPageCommand = FourCC("ZWWW");
constexpr uint32_t kIdentifyCommand = FourCC("IDSG");
constexpr uint32_t kCloseCommand = FourCC("clos");
constexpr uint32_t kEditCommands[] = {FourCC("undo"), FourCC("redo"), FourCC("cut "),
                                      FourCC("copy"), FourCC("past"), FourCC("clea"),
                                      FourCC("sall")};
// Commands whose menu state UpdateCommandStatus leaves exactly as it finds it.
constexpr uint32_t kUntouched[] = {kPreferencesCommand, kWebPageCommand, FourCC("abou")};

// A linear search is enough, as neither list holds more than seven codes.
bool OneOf(uint32_t command, const uint32_t* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (list[i] == command) return true;
  }
  return false;
}

}  // namespace

const char* WebPageAddress() { return "http://" HARKWELL_WEB_HOST "/zomelo/"; }

App::NibReference::NibReference() { platform::CreateNibReference(kNibName, &nib); }
App::NibReference::~NibReference() {
  platform::DisposeNibReference(nib);
  nib = nullptr;
}

App::App() : nib_(), prefsWindow_(nib_.nib, kWindowName) {}

App::~App() = default;

int App::Run() {
  // A menu bar that fails to load is not fatal: the program goes on without it and still shows the
  // window.
  if (platform::SetMenuBarFromNib(nib_.nib, "MenuBar") == platform::noErr) {
    platform::EnableMenuCommand(nullptr, kPreferencesCommand);
    platform::MenuRef menu = nullptr;
    platform::MenuItemIndex item = 0;
    // The first item carrying the preferences command gets the comma as its command-key
    // equivalent.
    if (platform::GetIndMenuItemWithCommandID(nullptr, kPreferencesCommand, 1, &menu, &item) ==
        platform::noErr) {
      platform::SetMenuItemCommandKey(menu, item, false, ',');
    }
  }
  InstallOnApplication();
  prefsWindow_.Show();
  if (!prefsWindow_.HasWindow()) {
    // Without its one window the program would run unseen and never end.
    const std::string file = platform::NibObjectPath(kNibName, kWindowName);
    // Whether the file exists tells the two cases apart: present but unusable is reported as
    // damaged, absent as missing.
    fprintf(stderr, "Harkwell: cannot show the preferences window: the interface file %s is %s\n",
            file.c_str(), access(file.c_str(), F_OK) == 0 ? "damaged" : "missing");
    return 1;
  }
  // Returns only after the event loop ends, which PrefsWindow::WindowHidden brings about by
  // posting quit.
  platform::RunApplicationEventLoop();
  return 0;
}

platform::OSStatus App::ProcessCommand(const platform::HICommand& command) {
  switch (command.commandID) {
    case kPreferencesCommand:
      prefsWindow_.Show();
      return platform::noErr;
    case kWebPageCommand:
      OpenURL(WebPageAddress());
      return platform::noErr;
    case kIdentifyCommand:  // from the menu while the window is hidden
      prefsWindow_.Show();
      prefsWindow_.IdentifySong();
      return platform::noErr;
    default:
      return platform::eventNotHandledErr;
  }
}

platform::OSStatus App::UpdateCommandStatus(const platform::HICommand& command) {
  const uint32_t id = command.commandID;
  if (OneOf(id, kUntouched, std::size(kUntouched))) return platform::noErr;
  // Close and the edit commands are greyed out here; every other command, listed or not, is
  // enabled.
  if (id == kCloseCommand || OneOf(id, kEditCommands, std::size(kEditCommands))) {
    platform::DisableMenuItem(command.menu.menuRef, command.menu.menuItemIndex);
  } else {
    platform::EnableMenuItem(command.menu.menuRef, command.menu.menuItemIndex);
  }
  return platform::noErr;
}

}  // namespace brek::zomelo
