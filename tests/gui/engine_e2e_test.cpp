// The preferences window against the real engine bundle and the reference server: switching
// on starts the engine, a new folder makes it scan again, switching off ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "gui/controls.h"
#include "gui/engine_control.h"
#include "gui/prefs_window.h"
#include "toolkit/running_engine.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/child_process.h"

namespace brek::zomelo {
namespace {

using harkwell_test::ReadFileText;

// Outside the 127.0.0.2-251 range the engine's process tests use.
constexpr const char* kAddress = "127.0.0.254";

class RealEngine : public harkwell_test::GuiFixture {
 protected:
  RealEngine() {
    const std::string lookup = std::string(kAddress) + ":8080";
    server_ = std::make_unique<harkwell_test::ChildProcess>(
        HARKWELL_SERVER,
        std::vector<std::string>{"--lookup", lookup, "--listen", kAddress, "--db",
                                 home_.root() + "/server.db"},
        home_.root() + "/server.log");
    harkwell_test::WaitFor(10, [&] {
      return ReadFileText(home_.root() + "/server.log").find("ready") != std::string::npos;
    });
    setenv("HARKWELL_LOOKUP_HOST", lookup.c_str(), 1);
    SetExecutablePath(
        (std::string(getenv("HARKWELL_BUNDLES")) + "/Harkwell.app/Contents/MacOS/Harkwell")
            .c_str());
    platform::CreateNibReference("main", &nib_);
  }
  ~RealEngine() override {
    window_.reset();
    platform::DisposeNibReference(nib_);
    if (pid_t engine = RunningEnginePid()) kill(engine, SIGKILL);  // never left behind
    unsetenv("HARKWELL_LOOKUP_HOST");
  }

  std::string Log() const { return ReadFileText(home_.home() + "/Library/Logs/Harkwell.log"); }
  int LogLines(const std::string& text) const {
    std::istringstream lines(Log());
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line.find(text) != std::string::npos;
    return count;
  }
  std::string State() {
    return TopLevel("PrefsDialog")->findChild<QLabel*>("engineState")->text().toStdString();
  }
  void Click(const char* name) {
    TopLevel("PrefsDialog")->findChild<QAbstractButton*>(name)->click();
    Pump(0.05);
  }

  std::unique_ptr<harkwell_test::ChildProcess> server_;
  platform::IBNibRef nib_ = nullptr;
  std::unique_ptr<PrefsWindow> window_;
};

TEST_F(RealEngine, SwitchOnChooseAFolderSwitchOff) {
  window_ = std::make_unique<PrefsWindow>(nib_, "PrefsDialog");
  window_->Show();

  Click("engineSwitch");
  // The engine waits ten quiet seconds before it walks, so it is still running for the rest.
  ASSERT_TRUE(Pump(20, [&] { return LogLines("looking for files at " + home_.home() + "/Music"); }))
      << Log();
  ASSERT_NE(RunningEnginePid(), 0);
  EXPECT_EQ(LoginItems().size(), 1u);
  // What the engine does shows under the switch, updated as it goes.
  EXPECT_TRUE(Pump(5, [&] { return State() == "Waiting until you leave the computer alone"; }))
      << State();

  const std::string folder = home_.root() + "/Chosen";
  mkdir(folder.c_str(), 0700);
  Click("chooseFolderButton");
  auto* dialog = TopLevel("PrefsDialog")->findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(QString::fromStdString(folder));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(Pump(10, [&] { return LogLines("looking for files at " + folder) == 1; })) << Log();

  Click("engineSwitch");
  // The engine leaves the process list when its loop ends, then its run logs the stop.
  ASSERT_TRUE(Pump(10, [&] { return RunningEnginePid() == 0 && LogLines("Harkwell stopped"); }))
      << Log();
  EXPECT_EQ(LogLines("Harkwell done"), 0) << Log();
  EXPECT_TRUE(LoginItems().empty());
}

TEST_F(RealEngine, OffAndOnAgainQuicklyEndsWithARunningEngine) {
  window_ = std::make_unique<PrefsWindow>(nib_, "PrefsDialog");
  window_->Show();
  const std::string scan = "looking for files at " + home_.home() + "/Music";
  Click("engineSwitch");
  // Past its scan line the engine holds the cache lock, and it waits ten quiet seconds.
  ASSERT_TRUE(Pump(20, [&] { return LogLines(scan) == 1; })) << Log();
  const pid_t first = RunningEnginePid();
  ASSERT_NE(first, 0);

  Click("engineSwitch");  // off; Click pumps 50 ms
  Click("engineSwitch");  // on again
  ASSERT_TRUE(Pump(20, [&] { return LogLines(scan) == 2; })) << Log();
  const pid_t second = RunningEnginePid();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(LogLines("Harkwell started"), 2) << Log();
  EXPECT_EQ(LogLines("Harkwell stopped"), 1) << Log();  // the first one's
  EXPECT_TRUE(window_ != nullptr && ControlGetBool(GetControl(WindowNamed("PrefsDialog"), 1)));
}

TEST_F(RealEngine, SwitchingOnWithNoServerToReachShowsThatTheEngineStoppedAndWhy) {
  setenv("HARKWELL_LOOKUP_HOST", (std::string(kAddress) + ":8081").c_str(), 1);  // nothing there
  window_ = std::make_unique<PrefsWindow>(nib_, "PrefsDialog");
  window_->Show();
  const auto start = std::chrono::steady_clock::now();
  Click("engineSwitch");
  ASSERT_TRUE(Pump(20, [&] {
    return State().rfind("Stopped at ", 0) == 0 &&
           State().find(": the analysis server could not be reached") != std::string::npos;
  })) << State();
  const std::chrono::duration<double> shown = std::chrono::steady_clock::now() - start;
  printf("the stop and its reason were shown %.2f s after switching on\n", shown.count());
  EXPECT_TRUE(TopLevel("PrefsDialog")->findChild<QWidget*>("startNowButton")->isVisible());
  EXPECT_EQ(LogLines("Harkwell stopped"), 1) << Log();
}

}  // namespace
}  // namespace brek::zomelo
