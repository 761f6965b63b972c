/*
 * Drives the preferences window: switching the engine and its login item, choosing the folder the
 * engine searches, opening the log, identifying a song by listening, and showing the engine's
 * state. Prepare builds the window lazily and runs only once; Show and IdentifySong call it first.
 * It installs the handlers, reads the switch and folder, and starts a one-second timer that
 * rereads the engine's status. A second timer runs only while listening and refreshes that view
 * until the listener reports it finished.
 */
#include "gui/prefs_window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gui/controls.h"
#include "gui/engine_control.h"
#include "gui/engine_status_view.h"
#include "platform/event_constants.h"
#include "platform/launch.h"
#include "platform/ui/alerts.h"
#include "platform/ui/menus.h"
#include "toolkit/apple_events.h"
#include "toolkit/engine_status.h"
#include "toolkit/event_posting.h"
#include "toolkit/running_engine.h"

namespace brek::zomelo {

namespace {

constexpr uint32_t kEngineSwitchCommand = platform::FourCC("ENQB");
constexpr uint32_t kChooseFolderCommand = platform::FourCC("SPTH");
constexpr uint32_t kViewLogCommand = platform::FourCC("VWLG");
constexpr uint32_t kCloseCommand = platform::FourCC("clos");
constexpr uint32_t kStartNowCommand = platform::FourCC("STRT");
constexpr uint32_t kIdentifyCommand = platform::FourCC("IDSG");
constexpr double kListenViewSeconds = 0.1;  // how often the listening's progress is shown
constexpr double kStatusSeconds = 1;  // how often the engine's state is read again
constexpr uint32_t kRescanClass = platform::FourCC("BREK");
constexpr uint32_t kRescanID = platform::FourCC("HUP ");

const char* Home() {
  const char* home = getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

PrefsWindow::PrefsWindow(platform::IBNibRef nib, const char* windowName)
    : preferences_(kEngineIdentifier) {
  nib_ = nib;
  windowName_ = windowName;
  prepared_ = 0;
}

// The store goes first (it synchronises once more), then the bases in reverse order.
PrefsWindow::~PrefsWindow() {
  if (statusTimer_ != nullptr) platform::RemoveEventLoopTimer(statusTimer_);
  if (listenTimer_ != nullptr) platform::RemoveEventLoopTimer(listenTimer_);
  // The open-failure handler points at this window, so it is cleared whenever Prepare installed
  // it.
  if (prepared_) platform::SetOpenFailureHandler(nullptr, nullptr);
}

void PrefsWindow::Prepare() {
  // Guard so a second Show or IdentifySong reuses the window instead of building another from the
  // nib.
  if (prepared_) return;
  CreateFromNib(nib_, windowName_);
  CarbonHideOnClose::InstallOnWindow(window());
  CarbonCommandHandler::InstallOnWindow(window());
  platform::SetOpenFailureHandler(OpenFailed, this);

  // The switch shows whether the login item exists, not whether an engine is running.
  ControlSetValue(GetControl(window(), kEngineSwitchControl), IsLoginItem(kEngineName) ? 1 : 0);

  // Built in two steps into the fixed buffer; with HOME unset, the path starts at /Library/Logs.
  snprintf(logPath_, sizeof logPath_, "%s/Library/Logs", Home());
  const size_t used = strlen(logPath_);
  snprintf(logPath_ + used, sizeof logPath_ - used, "/Harkwell.log");
  ControlSetText(GetControl(window(), kLogPathControl), logPath_);

  try {
    // A store that cannot supply the key throws. The folder then falls back to Music in the home
    // folder, which is shown but not stored.
    preferences_.GetString(kSearchPathKey, searchFolder_, sizeof searchFolder_);
  } catch (...) {
    snprintf(searchFolder_, sizeof searchFolder_, "%s/Music", Home());
  }
  ControlSetText(GetControl(window(), kSearchFolderControl), searchFolder_);

  ControlSetVisible(GetControl(window(), kListenLevelControl), false);
  // Shown once now, so the window does not wait a second for the timer's first read.
  ShowEngineStatus();
  platform::InstallEventLoopTimer(kStatusSeconds, kStatusSeconds, EngineStatusTimer, this,
                                  &statusTimer_);
  prepared_ = 1;
}

void PrefsWindow::Show() {
  Prepare();
  NativeWindow::Show(true);
}

platform::OSStatus PrefsWindow::ProcessCommand(const platform::HICommand& command) {
  switch (command.commandID) {
    case kEngineSwitchCommand:
      SetEngineEnabled(ControlGetBool(GetControl(window(), kEngineSwitchControl)));
      // Redrawn at once rather than at the next timer tick, so the switch and the state lines
      // agree.
      ShowEngineStatus();
      return platform::noErr;
    case kStartNowCommand:
      LaunchEngine();
      ShowEngineStatus();
      return platform::noErr;
    case kChooseFolderCommand:
      ChooseSearchFolder();
      return platform::noErr;
    case kViewLogCommand:
      ViewLog();
      return platform::noErr;
    case kIdentifyCommand:
      IdentifySong();
      return platform::noErr;
    default:
      return platform::eventNotHandledErr;
  }
}

platform::OSStatus PrefsWindow::UpdateCommandStatus(const platform::HICommand& command) {
  if (command.commandID != kCloseCommand) return platform::eventNotHandledErr;
  platform::EnableMenuItem(command.menu.menuRef, command.menu.menuItemIndex);
  return platform::noErr;
}

void PrefsWindow::IdentifySong() {
  Prepare();
  // The same command toggles: while the listen timer exists, it cancels instead of starting. The
  // view is restored only when a later poll reports the listening finished.
  if (listenTimer_ != nullptr) {
    listener_.Cancel();
    return;
  }
  listenSeconds_ = harkwell_query::kDefaultListenSeconds;
  if (!listener_.Start(listenSeconds_)) return;
  ControlSetText(GetControl(window(), kIdentifyControl), "Cancel");
  ControlSetValue(GetControl(window(), kListenLevelControl), 0);
  ControlSetVisible(GetControl(window(), kListenLevelControl), true);
  ShowListening();
  platform::InstallEventLoopTimer(kListenViewSeconds, kListenViewSeconds, ListenTimer, this,
                                  &listenTimer_);
}

void PrefsWindow::ShowListening() {
  const SongListener::State state = listener_.Poll();
  platform::ControlRef answer = GetControl(window(), kIdentifyAnswerControl);
  if (state.finished) {
    // This is the only place the listen timer is removed, so the button and meter are restored
    // only here.
    platform::RemoveEventLoopTimer(listenTimer_);
    listenTimer_ = nullptr;
    ControlSetVisible(GetControl(window(), kListenLevelControl), false);
    ControlSetText(GetControl(window(), kIdentifyControl), "Identify a Song");
    ControlSetText(answer, DescribeListenResult(state.result).c_str());
    return;
  }
  char text[64];
  // Seconds left are rounded up: with 10 s to listen and 2.3 s heard, 7.7 + 0.999 shows 8.
  snprintf(text, sizeof text, "Listening\u2026 %d s left",
           int(listenSeconds_ - state.seconds + 0.999));
  ControlSetText(answer, text);
  ControlSetValue(GetControl(window(), kListenLevelControl), LevelMeterValue(state.level));
}

void PrefsWindow::ListenTimer(platform::EventLoopTimerRef, void* self) {
  static_cast<PrefsWindow*>(self)->ShowListening();
}

// Posting quit here means that hiding the window ends the program.
void PrefsWindow::WindowHidden() { PostCommand(platform::kHICommandQuit); }

void PrefsWindow::ChooseSearchFolder() {
  SetModality(platform::kWindowModalityWindowModal, *this);
  SetDefaultLocation(searchFolder_);
  ChooseFolder();
}

void PrefsWindow::ViewLog() { ViewLogFile(logPath_); }

void PrefsWindow::ShowEngineStatus() {
  platform::ControlRef state = GetControl(window(), kEngineStateControl);
  platform::ControlRef progress = GetControl(window(), kEngineProgressControl);
  platform::ControlRef startNow = GetControl(window(), kStartNowControl);
  platform::ControlRef bar = GetControl(window(), kEngineProgressBarControl);
  // With the switch off, all four controls are hidden and the status file is not read.
  if (!ControlGetBool(GetControl(window(), kEngineSwitchControl))) {
    for (platform::ControlRef control : {state, progress, startNow, bar}) {
      ControlSetVisible(control, false);
    }
    return;
  }
  EngineStatus status;
  // A status that cannot be read is passed as nullptr; DescribeEngineStatus then reports from the
  // running process alone.
  const bool known = ReadEngineStatus(&status) == 0;
  const EngineStatusText text =
      DescribeEngineStatus(known ? &status : nullptr, RunningEnginePid(), time(nullptr));
  ControlSetText(state, text.state.c_str());
  ControlSetText(progress, text.progress.c_str());
  ControlSetVisible(state, true);
  ControlSetVisible(progress, !text.progress.empty());
  ControlSetVisible(startNow, text.startNow);
  if (text.fingerprinted >= 0) ControlSetValue(bar, text.fingerprinted);
  ControlSetVisible(bar, text.fingerprinted >= 0);
}

void PrefsWindow::EngineStatusTimer(platform::EventLoopTimerRef, void* self) {
  static_cast<PrefsWindow*>(self)->ShowEngineStatus();
}

void PrefsWindow::OpenFailed(const char* pathOrUrl, int error, void* self) {
  char text[1200];
  snprintf(text, sizeof text, "Could not open %s.", pathOrUrl);
  // ENOENT means the opening program itself was not found, as against a program that ran and
  // failed.
  const char* why = error == ENOENT
                        ? "No program to open it was found: xdg-open (from xdg-utils) is missing."
                        : "The desktop could not open it.";
  platform::ShowStandardAlert(static_cast<PrefsWindow*>(self)->window(), text, why);
}

int PrefsWindow::ItemChosen(const char* path) {
  // Choosing the current folder again stores nothing and sends no rescan.
  if (strcmp(path, searchFolder_) == 0) return 0;
  // A folder whose path does not fit is neither shown cut nor stored where the engine could
  // not read it back.
  if (strlen(path) >= sizeof searchFolder_) return 0;
  snprintf(searchFolder_, sizeof searchFolder_, "%s", path);
  ControlSetText(GetControl(window(), kSearchFolderControl), searchFolder_);
  try {
    // The folder is stored and synchronised before the rescan event is sent.
    preferences_.SetString(kSearchPathKey, path);
    preferences_.Synchronize();
    if (ControlGetBool(GetControl(window(), kEngineSwitchControl)) &&
        SendAppleEvent(kEngineSignature, kRescanClass, kRescanID) != 0) {
      LaunchEngine();
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace brek::zomelo
