#include "gui/prefs_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>

#include "gui/controls.h"
#include "gui/engine_control.h"
#include "gui/engine_status_view.h"
#include "platform/event_constants.h"
#include "tests/gui/gui_fixture.h"
#include "toolkit/engine_status.h"

namespace brek::zomelo {
namespace {

using harkwell_test::FileExists;
using harkwell_test::ReadFileText;
using platform::FourCC;

// Owns one nib reference for the whole test and at most one window built from it; Open can be
// called again after window_.reset() to rebuild the window from the current files.
class PrefsWindowTest : public harkwell_test::GuiFixture {
 protected:
  PrefsWindowTest() {
    platform::CreateNibReference("main", &nib_);
    // The file the tests check for, both for its absence and for what was written into it; it
    // lives under the throwaway home.
    prefsFile_ = home_.home() + "/Library/Preferences/" + kEngineIdentifier + ".json";
  }
  ~PrefsWindowTest() override {
    // The window is destroyed before the nib it was built from is disposed.
    window_.reset();
    platform::DisposeNibReference(nib_);
  }

  void Open() {
    // Replaces any earlier window, so the loops in the tests below reset first and then call Open
    // for each case.
    window_ = std::make_unique<PrefsWindow>(nib_, "PrefsDialog");
    window_->Show();
    // An ASSERT inside a void helper only leaves Open; the test goes on unless it checks for a
    // fatal failure.
    ASSERT_NE(TopLevel("PrefsDialog"), nullptr);
  }
  platform::WindowRef Window() { return WindowNamed("PrefsDialog"); }
  platform::ControlRef Control(int number) { return GetControl(Window(), number); }
  std::string Text(int number) { return platform::GetControlText(Control(number)); }
  bool SwitchOn() { return ControlGetBool(Control(kEngineSwitchControl)); }
  // Clicks the Qt button with that object name, then pumps for 50 ms so that the handlers the
  // click queues have run before the test checks anything.
  void Click(const char* name) {
    auto* button = TopLevel("PrefsDialog")->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
    Pump(0.05);
  }
  // The sheet is a QFileDialog child of the window; this returns nullptr when the click did not
  // open one.
  QFileDialog* OpenDialog() {
    Click("chooseFolderButton");
    return TopLevel("PrefsDialog")->findChild<QFileDialog*>();
  }
  // Chooses `folder` in the sheet as the user would.
  void Choose(const std::string& folder) {
    QFileDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder));
    static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
    // Gives the window time to store, show and send the chosen folder before the caller checks it.
    Pump(0.2);
  }
  // Makes the folder under the temporary root, outside the home, so it never matches the default
  // Music folder; a folder that already exists is returned as it is.
  std::string Folder(const char* name) {
    const std::string path = home_.root() + "/" + name;
    mkdir(path.c_str(), 0700);
    return path;
  }

  platform::IBNibRef nib_ = nullptr;
  std::unique_ptr<PrefsWindow> window_;
  std::string prefsFile_;
};

// With no login item the switch is off, and both paths come from HOME; showing them writes no
// preferences file.
TEST_F(PrefsWindowTest, ShowsTheSwitchTheLogPathAndTheHomeMusicFolderByDefault) {
  Open();
  EXPECT_FALSE(SwitchOn());
  EXPECT_EQ(Text(kLogPathControl), home_.home() + "/Library/Logs/Harkwell.log");
  EXPECT_EQ(Text(kSearchFolderControl), home_.home() + "/Music");
  EXPECT_FALSE(FileExists(prefsFile_));  // nothing written back
}

TEST_F(PrefsWindowTest, ALongFolderIsCutInTheMiddleWithTheWholePathAsToolTip) {
  std::string path = "/srv";
  // The path has 534 characters: "/srv" is 4, components 0 to 9 are 17 each and components 10 to
  // 29 are 18 each, which is far wider than the label.
  for (int i = 0; i < 30; ++i) path += "/Ünïcödé ördner " + std::to_string(i);
  StoreSearchPath(path.c_str());
  Open();
  Pump(0.1);
  auto* label = TopLevel("PrefsDialog")->findChild<QLabel*>("searchFolder");
  const QString shown = label->text();
  // The control keeps the whole path; only the label's text is cut, with an ellipsis (U+2026) in
  // the middle.
  EXPECT_EQ(Text(kSearchFolderControl), path);
  EXPECT_EQ(label->toolTip().toStdString(), path);
  EXPECT_TRUE(shown.startsWith("/srv/Ünïcödé ördner 0")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("ördner 29")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
  EXPECT_LT(TopLevel("PrefsDialog")->width(), 1000);  // the window did not grow to the path
  // Wider, it shows more.
  TopLevel("PrefsDialog")->resize(TopLevel("PrefsDialog")->width() + 300, 200);
  Pump(0.1);
  EXPECT_GT(label->text().size(), shown.size());
}

// An existing login item with the engine's name is enough for the switch to show as on.
TEST_F(PrefsWindowTest, ShowsTheStoredFolderAndTheLoginItem) {
  StoreSearchPath("/srv/music/Ünïcode");
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  Open();
  EXPECT_TRUE(SwitchOn());
  EXPECT_EQ(Text(kSearchFolderControl), "/srv/music/Ünïcode");
}

// Turning the switch on adds exactly one login item, naming the bundle and the executable inside
// Contents/MacOS, and starts the engine once.
TEST_F(PrefsWindowTest, SwitchingOnAddsOneLoginItemAndStartsTheEngine) {
  Open();
  Click("engineSwitch");
  ASSERT_TRUE(Pump(10, [&] { return EngineStarts() == 1; }));
  auto items = LoginItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Harkwell Engine");
  EXPECT_EQ(items[0].path, engineBundle_);
  EXPECT_EQ(items[0].executable, engineBundle_ + "/Contents/MacOS/Harkwell Engine");
  // Enabling again starts the engine a second time but adds no second login item.
  SetEngineEnabled(true);  // on again
  ASSERT_TRUE(Pump(10, [&] { return EngineStarts() == 2; }));
  EXPECT_EQ(LoginItems().size(), 1u);
}

// Every item named "Harkwell Engine" is removed, whatever its path, while items with other names
// stay; the running engine gets one quit message and nothing is started.
TEST_F(PrefsWindowTest, SwitchingOffRemovesEveryItemOfTheNameAndTellsTheEngineToQuit) {
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  AddLoginItemFile("Harkwell Engine", "/elsewhere/Harkwell Engine.app");
  AddLoginItemFile("Something Else", "/usr/bin/something");
  StartRunningEngine();
  Open();
  ASSERT_TRUE(SwitchOn());
  Click("engineSwitch");
  ASSERT_TRUE(Pump(5, [&] { return !messages().empty(); }));
  // The pair has the same form as the ones the fixture records for each message sent to the
  // running engine's signature.
  const std::pair<uint32_t, uint32_t> quit{FourCC("aevt"), FourCC("quit")};
  EXPECT_EQ(messages(), (std::vector<std::pair<uint32_t, uint32_t>>{quit}));
  auto items = LoginItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Something Else");
  EXPECT_EQ(EngineStarts(), 0);
}

// Choosing the folder already shown writes nothing, sends nothing and starts nothing, even with
// the switch on and an engine running.
TEST_F(PrefsWindowTest, ChoosingTheShownFolderDoesNothing) {
  mkdir((home_.home() + "/Music").c_str(), 0700);
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  StartRunningEngine();
  Open();
  Choose(home_.home() + "/Music");
  EXPECT_FALSE(FileExists(prefsFile_));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(EngineStarts(), 0);
}

// The folder name holds quotes, so the preferences file must contain them escaped as \" for the
// search below to match.
TEST_F(PrefsWindowTest, ANewFolderIsStoredShownAndSentToTheRunningEngine) {
  const std::string folder = Folder("Tunes \"quoted\"");
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  StartRunningEngine();
  Open();
  Choose(folder);
  EXPECT_EQ(Text(kSearchFolderControl), folder);
  EXPECT_NE(ReadFileText(prefsFile_).find("Tunes \\\"quoted\\\""), std::string::npos)
      << ReadFileText(prefsFile_);
  ASSERT_TRUE(Pump(5, [&] { return !messages().empty(); }));
  // The extra pump after the first message lets a second message arrive if one was sent, so the
  // equality check proves exactly one rescan message.
  Pump(0.2);
  const std::pair<uint32_t, uint32_t> rescan{FourCC("BREK"), FourCC("HUP ")};
  EXPECT_EQ(messages(), (std::vector<std::pair<uint32_t, uint32_t>>{rescan}));
  EXPECT_EQ(EngineStarts(), 0);
}

// With the switch on and no engine registered, a new folder starts the engine bundle once and adds
// no further login item.
TEST_F(PrefsWindowTest, ANewFolderStartsTheEngineWhenItIsOnButNotRunning) {
  const std::string folder = Folder("Tunes");
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  Open();
  Choose(folder);
  ASSERT_TRUE(Pump(10, [&] { return EngineStarts() == 1; }));
  EXPECT_EQ(LoginItems().size(), 1u);
}

TEST_F(PrefsWindowTest, ANewFolderWithTheSwitchOffIsOnlyStored) {
  const std::string folder = Folder("Tunes");
  StartRunningEngine();
  Open();
  Choose(folder);
  EXPECT_NE(ReadFileText(prefsFile_).find(folder), std::string::npos);
  // Gives any message or engine start time to happen, so that the empty checks below mean that
  // none happened.
  Pump(0.3);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(EngineStarts(), 0);
  EXPECT_TRUE(LoginItems().empty());
}

// After a folder has been chosen, the sheet opens in that folder and is window-modal; rejecting it
// leaves the shown text and the stored file byte for byte as they were.
TEST_F(PrefsWindowTest, TheSheetOpensInTheShownFolderAndACancelChangesNothing) {
  const std::string folder = Folder("Tunes");
  platform::MakeLoginItem("Harkwell Engine", engineBundle_, false);
  Open();
  Choose(folder);
  QFileDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), folder);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  const std::string stored = ReadFileText(prefsFile_);
  dialog->reject();
  Pump(0.2);
  EXPECT_EQ(Text(kSearchFolderControl), folder);
  EXPECT_EQ(ReadFileText(prefsFile_), stored);
}

// The recorder opener gets the log path as one line, and once it ends cleanly no alert is left on
// the window.
TEST_F(PrefsWindowTest, ViewLogOpensTheLogFile) {
  Open();
  Click("viewLogButton");
  ASSERT_TRUE(Pump(10, [&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), home_.home() + "/Library/Logs/Harkwell.log\n");
  Pump(0.3);  // the opener has ended by now
  EXPECT_EQ(TopLevel("PrefsDialog")->findChild<QMessageBox*>(), nullptr);
}

// Two ways the opener can fail: a path that does not exist, and a script that runs and exits with
// status 4; each must raise an alert naming the log and the reason.
TEST_F(PrefsWindowTest, ALogThatCannotBeOpenedIsReported) {
  const std::string failing = home_.root() + "/failing-opener";
  harkwell_test::WriteFileText(failing, "#!/bin/sh\nexit 4\n");
  chmod(failing.c_str(), 0700);
  const struct {
    std::string opener;
    const char* why;
  } cases[] = {
      {home_.root() + "/missing-opener", "xdg-open (from xdg-utils) is missing"},
      {failing, "The desktop could not open it"},
  };
  for (const auto& c : cases) {
    // The variable stays set for the rest of this test; each case overwrites it before building a
    // new window.
    setenv("HARKWELL_OPENER", c.opener.c_str(), 1);
    window_.reset();
    Open();
    Click("viewLogButton");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(Pump(10, [&] {
      alert = TopLevel("PrefsDialog")->findChild<QMessageBox*>();
      return alert != nullptr && alert->isVisible();
    })) << c.opener;
    EXPECT_EQ(alert->text().toStdString(),
              "Could not open " + home_.home() + "/Library/Logs/Harkwell.log.");
    EXPECT_NE(alert->informativeText().toStdString().find(c.why), std::string::npos)
        << alert->informativeText().toStdString();
  }
}

// A colon in HOME must reach the opener unchanged, as part of the one log path it is handed.
TEST_F(PrefsWindowTest, ViewLogOpensALogWhosePathHoldsAColon) {
  const std::string home = home_.root() + "/user:name/a:b";
  setenv("HOME", home.c_str(), 1);  // the next test's home sets it afresh
  Open();
  Click("viewLogButton");
  ASSERT_TRUE(Pump(10, [&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), home + "/Library/Logs/Harkwell.log\n");
}

// Closing only hides the window; its platform record stays, a quit is requested after the events
// are handled, and Show brings the same window back.
TEST_F(PrefsWindowTest, ClosingHidesTheWindowAndAsksToQuit) {
  Open();
  // Clears any earlier request, so the check below sees only the one this close makes.
  platform::ClearQuitRequest();
  TopLevel("PrefsDialog")->close();
  EXPECT_FALSE(platform::IsWindowVisible(Window()));
  ASSERT_NE(Window(), nullptr);  // hidden, not disposed
  Pump(0.1);
  EXPECT_TRUE(platform::QuitRequested());
  platform::ClearQuitRequest();
  window_->Show();
  EXPECT_TRUE(platform::IsWindowVisible(Window()));
}

// What the window says about the engine under its switch, from the status file and the
// process list.
class EngineStateTest : public PrefsWindowTest {
 protected:
  // Every test here starts with the login item, so the switch is on and the engine lines are
  // shown.
  EngineStateTest() { AddLoginItemFile("Harkwell Engine", engineBundle_); }

  struct Shown {
    std::string state, progress;
    bool startNow;
  };
  // The state line, the progress line ("-" when hidden) and whether Start Now shows.
  Shown EngineState() {
    // A hidden control reads as "-", so a hidden line and a line showing a real text can be told
    // apart.
    const auto line = [&](int number) {
      return platform::IsControlVisible(Control(number)) ? Text(number) : std::string("-");
    };
    return {line(kEngineStateControl), line(kEngineProgressControl),
            platform::IsControlVisible(Control(kStartNowControl))};
  }
  std::string StatusPath() const { return home_.runtime() + "/harkwell/engine-status.json"; }
  // Stamps the status with the current time; the callers fill in the counts, names and reason.
  static EngineStatus Status(pid_t pid, EnginePhase phase) {
    EngineStatus status;
    status.pid = pid;
    status.phase = phase;
    status.changed = time(nullptr);
    return status;
  }
};

TEST_F(EngineStateTest, TheWindowTellsWhatTheEngineDoes) {
  // A pid so high that no process has it, so the window must treat the engine as not running.
  const pid_t gone = 2147483000;  // no such process
  EngineStatus fingerprinting = Status(0, EnginePhase::kFingerprinting);
  // With 12 of 40 tracks fingerprinted, the state line counts the current one as "13 of 40".
  fingerprinting.counts = EngineCounts{5001, 4000, 1243, 40, 12, 1203, 0};
  strcpy(fingerprinting.artist, "Artist");
  strcpy(fingerprinting.title, "Title");
  EngineStatus stopped = Status(gone, EnginePhase::kStopped);
  strcpy(stopped.reason, "the analysis server could not be reached");
  EngineStatus done = Status(gone, EnginePhase::kDone);
  done.counts = EngineCounts{5001, 4000, 1243, 40, 40, 1203, 0};
  const std::string notRunning = kNotRunningText;
  const struct {
    const char* what;
    bool engineRuns;
    std::optional<EngineStatus> status;  // written with the running engine's pid when it runs
    std::string file;                    // else this text, when not empty
    Shown shown;                         // "~" ends a state line matched by its start and end
  } cases[] = {
      {"waiting", true, Status(0, EnginePhase::kWaiting), "",
       {"Waiting until you leave the computer alone", "-", false}},
      {"fingerprinting", true, fingerprinting, "",
       {"Fingerprinting 13 of 40: Artist - Title",
        "5,001 files seen, 4,000 audio files, 1,203 already known, 12 fingerprinted", false}},
      {"its engine has gone", false, Status(gone, EnginePhase::kFingerprinting), "",
       {notRunning, "-", true}},
      {"stopped", false, stopped, "",
       {"Stopped at ~: the analysis server could not be reached", notRunning, true}},
      {"done", false, done, "",
       {"Done at ~: 40 tracks fingerprinted, 1,203 already known", notRunning, true}},
      {"corrupt, no engine", false, std::nullopt, "{\"pid\": 12, \"phase\": \"fing", {notRunning, "-", true}},
      {"corrupt, an engine runs", true, std::nullopt, "\xff\xfe", {"Running", "-", false}},
      {"missing", false, std::nullopt, "", {notRunning, "-", true}},
  };
  // The optional engine is destroyed at the end of each iteration, which kills the child before
  // the next case starts.
  for (const auto& c : cases) {
    std::optional<harkwell_test::RegisteredChild> engine;
    // Registered under the signature these tests use for the running engine, so the window finds
    // it in the process list.
    if (c.engineRuns) engine.emplace(platform::FourCC("#BRk"));
    // Removes the previous case's file, so the "missing" case really has none and each case reads
    // only its own file.
    unlink(StatusPath().c_str());
    if (c.status) {
      EngineStatus status = *c.status;
      // Replaces the stored pid with the live child's pid, so the status file and the process list
      // agree.
      if (c.engineRuns) status.pid = engine->pid();
      ASSERT_EQ(WriteEngineStatus(status), 0) << c.what;
    } else if (!c.file.empty()) {
      harkwell_test::WriteFileText(StatusPath(), c.file);
    }
    window_.reset();
    Open();
    const Shown shown = EngineState();
    // For "Stopped at ~: …" the shown line must start with "Stopped at " and end with ": the
    // analysis server could not be reached"; the time between them is not compared.
    const size_t wild = c.shown.state.find('~');
    if (wild == std::string::npos) {
      EXPECT_EQ(shown.state, c.shown.state) << c.what;
    } else {
      EXPECT_EQ(shown.state.substr(0, wild), c.shown.state.substr(0, wild)) << c.what;
      const std::string end = c.shown.state.substr(wild + 1);
      // The size is checked first, so a shown line shorter than the expected end fails the check
      // instead of passing a bad position to compare.
      EXPECT_TRUE(shown.state.size() >= end.size() &&
                  shown.state.compare(shown.state.size() - end.size(), end.size(), end) == 0)
          << c.what << ": " << shown.state;
    }
    EXPECT_EQ(shown.progress, c.shown.progress) << c.what;
    EXPECT_EQ(shown.startNow, c.shown.startNow) << c.what;
  }
}

// Rewriting the status file while the window is open changes both lines, and the engine leaving
// the process list turns the state to not running and offers Start Now.
TEST_F(EngineStateTest, TheStateFollowsTheEngineLive) {
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"));
  EngineStatus status = Status(engine.pid(), EnginePhase::kWaiting);
  ASSERT_EQ(WriteEngineStatus(status), 0);
  Open();
  EXPECT_EQ(EngineState().state, "Waiting until you leave the computer alone");
  status.phase = EnginePhase::kScanning;
  status.counts.filesSeen = 1234;
  ASSERT_EQ(WriteEngineStatus(status), 0);
  EXPECT_TRUE(Pump(5, [&] { return EngineState().progress == "1,234 files seen"; }))
      << EngineState().state;
  EXPECT_EQ(EngineState().state, "Looking through your music");
  engine.Release();  // it ends mid-run, leaving its status behind
  EXPECT_TRUE(Pump(5, [&] { return EngineState().state == kNotRunningText; }))
      << EngineState().state;
  EXPECT_TRUE(EngineState().startNow);
}

// Turning the switch off hides the state, the progress and Start Now at once, and the next
// periodic reading keeps them hidden.
TEST_F(EngineStateTest, WithTheSwitchOffThereIsNothingButTheSwitch) {
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"));
  ASSERT_EQ(WriteEngineStatus(Status(engine.pid(), EnginePhase::kWaiting)), 0);
  Open();
  ASSERT_EQ(EngineState().state, "Waiting until you leave the computer alone");
  Click("engineSwitch");
  const Shown off = EngineState();
  EXPECT_EQ(off.state, "-");
  EXPECT_EQ(off.progress, "-");
  EXPECT_FALSE(off.startNow);
  Pump(1.5);  // the next reading keeps them hidden
  EXPECT_EQ(EngineState().state, "-");
}

TEST_F(EngineStateTest, TheBarBesideTheStateShowsHowFarTheFingerprintingIs) {
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"));
  EngineStatus status = Status(engine.pid(), EnginePhase::kFingerprinting);
  status.counts = EngineCounts{5001, 4000, 1243, 40, 12, 1203, 0};  // the 13th of 40
  ASSERT_EQ(WriteEngineStatus(status), 0);
  Open();
  platform::ControlRef bar = Control(kEngineProgressBarControl);
  EXPECT_TRUE(platform::IsControlVisible(bar));
  // 13 of 40 tracks is 13/40 = 0.325, which the bar shows as 325 thousandths.
  EXPECT_EQ(platform::GetControlValue(bar), 325);  // thousandths
  status.phase = EnginePhase::kAsking;
  ASSERT_EQ(WriteEngineStatus(status), 0);
  // Moving on to the asking phase hides the bar on a later reading of the status file.
  EXPECT_TRUE(Pump(5, [&] { return !platform::IsControlVisible(bar); }));
}

// With no engine registered, Start Now is offered; clicking it starts the engine once and leaves
// the one login item.
TEST_F(EngineStateTest, StartNowStartsTheEngine) {
  Open();
  ASSERT_TRUE(EngineState().startNow);
  Click("startNowButton");
  EXPECT_TRUE(Pump(10, [&] { return EngineStarts() == 1; }));
  EXPECT_EQ(LoginItems().size(), 1u);
}

}  // namespace
}  // namespace brek::zomelo
