// The preferences window: the engine switch, the log path and the search folder; choosing a
// new folder stores "SearchPath" and tells the engine; closing the window quits the program.
#pragma once

#include "gui/file_dialog.h"
#include "gui/native_window.h"
#include "gui/song_listener.h"
#include "platform/ui/nib.h"
#include "platform/ui/timers.h"
#include "toolkit/command_handler.h"
#include "toolkit/hide_on_close.h"
#include "toolkit/preferences.h"

namespace brek::zomelo {

inline constexpr const char* kEngineIdentifier = "com.ashgrove.zomelo.harkwell.engine";

// Control numbers under 'BREK' and the commands of the window.
inline constexpr int kEngineSwitchControl = 1;
inline constexpr int kLogPathControl = 2;
inline constexpr int kSearchFolderControl = 3;
// Under the switch, while it is on: what the engine is doing, and a button that starts it.
inline constexpr int kEngineStateControl = 4;
inline constexpr int kEngineProgressControl = 5;
inline constexpr int kStartNowControl = 6;
// Beside the state line while the engine fingerprints: how far through the tracks it wants.
inline constexpr int kEngineProgressBarControl = 7;
// "Identify a Song" (Cancel while listening), the level heard while listening, and the
// seconds left or the answer.
inline constexpr int kIdentifyControl = 8;
inline constexpr int kListenLevelControl = 9;
inline constexpr int kIdentifyAnswerControl = 10;

class PrefsWindow : private NativeWindow,
                    private CarbonCommandHandler,
                    private CarbonHideOnClose,
                    private FileDialog {
 public:
  // Reads nothing and shows nothing yet; `nib` stays the caller's.
  PrefsWindow(platform::IBNibRef nib, const char* windowName);
  ~PrefsWindow() override;

  // Builds the window and fills its controls, the first time only.
  void Prepare();
  void Show();
  // Starts listening to what is playing, or cancels the listening under way.
  void IdentifySong();
  // Whether the window could be made from the interface file.
  bool HasWindow() const { return window() != nullptr; }

 private:
  platform::OSStatus ProcessCommand(const platform::HICommand& command) override;
  platform::OSStatus UpdateCommandStatus(const platform::HICommand& command) override;
  void WindowHidden() override;
  int ItemChosen(const char* path) override;

  void ChooseSearchFolder();
  void ViewLog();
  // Shows the engine's state under the switch (nothing while it is off); reads the status file
  // and the process list, and never waits for the engine.
  void ShowEngineStatus();
  static void EngineStatusTimer(platform::EventLoopTimerRef, void* self);
  // Shows how the listening goes, and its answer once it ends.
  void ShowListening();
  static void ListenTimer(platform::EventLoopTimerRef, void* self);
  // Shows the user what could not be opened (the log, the web page).
  static void OpenFailed(const char* pathOrUrl, int error, void* self);

  platform::IBNibRef nib_;
  const char* windowName_;
  int prepared_ = 0;
  char logPath_[1024] = "";
  char searchFolder_[1024] = "";
  Preferences preferences_;
  platform::EventLoopTimerRef statusTimer_ = nullptr;  // every second, from Prepare on
  platform::EventLoopTimerRef listenTimer_ = nullptr;  // every 0.1 s while listening
  double listenSeconds_ = 0.0;
  SongListener listener_;
};

}  // namespace brek::zomelo
