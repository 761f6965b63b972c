/*
 * Shared fixture for the GUI tests. Under a private home it builds a fake program bundle whose
 * engine is a script that appends a line for each start, plus an opener script that appends each
 * URL it is given, and points the program at them. Pump drives both Qt's events and the platform
 * layer's events, either for a set time or until a condition holds. RegisteredChild forks a
 * process that stays registered under a signature until released. StartRunningEngine makes the
 * test process receive messages meant for the engine and records them.
 */
#include "tests/gui/gui_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "gui/engine_control.h"
#include "platform/event_constants.h"
#include "platform/messages.h"
#include "platform/processes.h"
#include "platform/ui/qt_support.h"
#include "toolkit/preferences.h"

namespace harkwell_test {

namespace {

constexpr uint32_t kEngineSignature = platform::FourCC("#BRk");

void MakeFolders(const std::string& path) {
  // Starting at index 1 skips the leading slash of an absolute path. mkdir errors for folders that
  // already exist are ignored.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
}

}  // namespace

RegisteredChild::RegisteredChild(uint32_t signature, double lingerSeconds) {
  int toChild[2], ready[2];
  // CLOEXEC keeps these pipe ends out of any program the test later starts.
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  const pid_t pid = fork();
  // The child registers, sends one ready byte, then blocks until the parent closes its write end
  // in Release. It then unregisters, lingers and exits with _exit, which skips the atexit handlers
  // it inherited from the parent.
  if (pid == 0) {
    close(toChild[1]);
    close(ready[0]);
    platform::RegisterProcess(signature);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // read returns 0 only once every write end is closed. The child closed its own copy above, so
    // release_ alone keeps it waiting.
    while (read(toChild[0], &c, 1) > 0) {
    }
    platform::UnregisterProcess();
    usleep(static_cast<useconds_t>(lingerSeconds * 1e6));
    _exit(0);
  }
  close(toChild[0]);
  close(ready[1]);
  char c;
  // pid_ is set only after the ready byte, so a constructed child is already registered. If the
  // child fails to write, it exits with 2 and pid_ stays unset.
  if (pid > 0 && read(ready[0], &c, 1) == 1) pid_ = pid;
  close(ready[0]);
  release_ = toChild[1];
}

RegisteredChild::~RegisteredChild() {
  Release();
  // A child already reaped by Ended is not signalled again, because its pid may by then belong to
  // another process.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void RegisteredChild::Release() {
  // Setting release_ to -1 makes Release safe to call twice, as the destructor does after a test
  // has already called it.
  if (release_ >= 0) close(release_);
  release_ = -1;
}

bool RegisteredChild::Ended() {
  // WNOHANG only polls. ended_ latches because once the child is reaped, a later waitpid for it
  // would fail.
  if (!ended_ && pid_ > 0) ended_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
  return ended_;
}

GuiFixture::GuiFixture() {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("DISPLAY");
  guiBundle_ = home_.root() + "/Apps/Harkwell.app";
  engineBundle_ = guiBundle_ + "/Contents/Resources/Harkwell Engine.app";
  MakeFolders(engineBundle_ + "/Contents/MacOS");
  // The engine bundle is given the signature the tests register under and the name of the script
  // written below.
  WriteFileText(engineBundle_ + "/Contents/Info.plist",
                "<plist><dict><key>CFBundleSignature</key><string>#BRk</string>"
                "<key>CFBundleExecutable</key><string>Harkwell Engine</string></dict></plist>\n");
  const std::string engine = engineBundle_ + "/Contents/MacOS/Harkwell Engine";
  // The script appends one line per run, and EngineStarts counts those lines.
  WriteFileText(engine, "#!/bin/sh\necho started >> '" + home_.root() + "/engine-starts'\n");
  chmod(engine.c_str(), 0700);
  const std::string opener = home_.root() + "/opener";
  // printf '%s\n' writes each URL on exactly one line, which is why the tests expect a trailing
  // newline from Opened.
  WriteFileText(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + home_.root() + "/opened'\n");
  chmod(opener.c_str(), 0700);
  setenv("HARKWELL_OPENER", opener.c_str(), 1);
  // The program then looks for its Resources, and the engine bundle inside them, in this fake
  // bundle.
  brek::zomelo::SetExecutablePath((guiBundle_ + "/Contents/MacOS/Harkwell").c_str());
  platform::SetUserFocusTarget(nullptr);
}

GuiFixture::~GuiFixture() {
  if (handler_ != nullptr) {
    // The handler is set only by StartRunningEngine, so this teardown runs only for tests that
    // called it.
    platform::RemoveEventHandler(handler_);
    platform::StopReceivingMessages();
  }
  unsetenv("HARKWELL_OPENER");
}

// Each pass handles Qt, then platform events, then checks done before the deadline, so even zero
// seconds gives one check. Reaching the deadline yields false, or true when there is no condition,
// so Pump(0.05) just runs events. Between passes it waits up to 10 ms for Qt events.
bool GuiFixture::Pump(double seconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    QApplication::processEvents();
    platform::ProcessPendingEvents(0);
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return !done;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
}

void GuiFixture::StartRunningEngine() {
  ASSERT_EQ(platform::StartReceivingMessages(kEngineSignature), 0);
  static const platform::EventTypeSpec kTypes[] = {
      {platform::kEventClassAppleEvent, platform::kEventAppleEvent}};
  platform::InstallEventHandler(platform::GetApplicationEventTarget(), RecordMessage, 1, kTypes,
                                this, &handler_);
}

platform::OSStatus GuiFixture::RecordMessage(platform::EventHandlerCallRef,
                                             platform::EventRef event, void* self) {
  uint32_t eventClass = 0, eventID = 0;
  // Class and ID are read as 4-byte type codes and stay 0 when the event lacks them.
  event->GetParameter(platform::kEventParamAEEventClass, platform::typeType, 4, &eventClass);
  event->GetParameter(platform::kEventParamAEEventID, platform::typeType, 4, &eventID);
  static_cast<GuiFixture*>(self)->messages_.emplace_back(eventClass, eventID);
  return platform::noErr;  // taken, so a quit message does not end anything here
}

std::vector<platform::LoginItem> GuiFixture::LoginItems() const {
  std::vector<platform::LoginItem> items;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(platform::ReadLoginItems(&items), 0);
  return items;
}

void GuiFixture::AddLoginItemFile(const std::string& name, const std::string& path) const {
  ASSERT_EQ(platform::MakeLoginItem(name, path, false), 0);
}

void GuiFixture::StoreSearchPath(const char* path) const {
  // The path is written to the engine's preference domain and synchronized, so it is on disk when
  // the program reads it.
  brek::Preferences preferences("com.ashgrove.zomelo.harkwell.engine");
  preferences.SetString(brek::kSearchPathKey, path);
  preferences.Synchronize();
}

int GuiFixture::EngineStarts() const {
  std::istringstream lines(ReadFileText(home_.root() + "/engine-starts"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  return count;
}

std::string GuiFixture::Opened() const { return ReadFileText(home_.root() + "/opened"); }

QWidget* GuiFixture::TopLevel(const char* objectName) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // A top-level widget counts only when WindowOfWidget maps it to a platform window; other
    // widgets with the same name are skipped.
    if (widget->objectName() == objectName && platform::ui::WindowOfWidget(widget)) return widget;
  }
  return nullptr;
}

platform::WindowRef GuiFixture::WindowNamed(const char* objectName) {
  return platform::ui::WindowOfWidget(TopLevel(objectName));
}

}  // namespace harkwell_test
