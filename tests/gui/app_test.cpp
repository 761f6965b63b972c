/*
 * Tests the preferences program's App in its real event loop. RunApp starts the loop, runs the
 * test's actions from a zero-delay timer and then closes the PrefsDialog window to end the run.
 * Hand-built menus check which commands UpdateMenuItems enables with and without a window in
 * front. Menu bar items, found by their "command" property, check the preferences shortcut,
 * opening the web page, the alert when that fails, showing preferences again, and quitting.
 * BrokenBundle copies the built program into a bundle with a partial nib, runs it as a child
 * process, and checks its exit status and what it printed.
 */
#include "gui/app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "platform/event_constants.h"
#include "platform/ui/menus.h"
#include "platform/ui/nib.h"
#include "platform/ui/qt_support.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/child_process.h"
#include "toolkit/event_posting.h"

namespace brek::zomelo {
namespace {

class AppTest : public harkwell_test::GuiFixture {
 protected:
  // Runs the program; `during` is called once its loop runs, and the program then ends by
  // closing its window as the user would.
  void RunApp(const std::function<void()>& during) {
    App app;
    // A zero-delay single shot runs only once Run's loop is turning, so `during` sees the window
    // App has built. The by-reference captures stay valid because the timer fires inside Run,
    // while app and during are still alive.
    QTimer::singleShot(0, [&] {
      during();
      // TopLevel gives null when no such window exists, so a test that has already lost the window
      // skips the close.
      if (QWidget* window = TopLevel("PrefsDialog")) window->close();
    });
    ASSERT_EQ(app.Run(), 0);
    EXPECT_FALSE(platform::IsWindowVisible(WindowNamed("PrefsDialog")));
  }

  // A menu whose items carry `commands`, as a menu of the menu bar would, each enabled or not.
  static QMenu* Menu(const std::vector<std::pair<const char*, bool>>& commands) {
    // The menu has no parent. The caller owns it, as the unique_ptr in
    // CommandStatusFollowsTheTable does.
    auto* menu = new QMenu;
    for (const auto& [command, enabled] : commands) {
      QAction* action = menu->addAction(command);
      // Enabled and MenuBarItem find an action by this property, not by its visible text.
      action->setProperty("command", command);
      action->setEnabled(enabled);
    }
    return menu;
  }
  // A command missing from the menu is recorded as a test failure and read as disabled, so a
  // misspelt command cannot satisfy an EXPECT_FALSE.
  static bool Enabled(QMenu* menu, const char* command) {
    for (QAction* action : menu->actions()) {
      if (action->property("command").toString() == command) return action->isEnabled();
    }
    ADD_FAILURE() << command;
    return false;
  }
  static QAction* MenuBarItem(const char* command) {
    // findChildren searches recursively, so actions inside submenus of the menu bar are found too;
    // the first match wins.
    for (QAction* action : platform::ui::ApplicationMenuBar()->findChildren<QAction*>()) {
      if (action->property("command").toString() == command) return action;
    }
    return nullptr;
  }
};

TEST_F(AppTest, CommandStatusFollowsTheTable) {
  RunApp([&] {
    const char* edit[] = {"undo", "redo", "cut ", "copy", "past", "clea", "sall"};
    std::vector<std::pair<const char*, bool>> items;
    for (const char* command : edit) items.emplace_back(command, true);
    // The starting states go against the expectations: clos starts enabled and must be turned off,
    // while quit and othr start disabled and must be turned on. A pass therefore shows that
    // UpdateMenuItems set those states.
    items.insert(items.end(), {{"clos", true}, {"abou", false}, {"pref", false},
                               {"ZWWW", false}, {"quit", false}, {"othr", false}});
    std::unique_ptr<QMenu> menu(Menu(items));

    platform::SetUserFocusTarget(nullptr);  // no window in front
    platform::UpdateMenuItems(menu.get());
    for (const char* command : edit) EXPECT_FALSE(Enabled(menu.get(), command)) << command;
    EXPECT_FALSE(Enabled(menu.get(), "clos"));
    EXPECT_FALSE(Enabled(menu.get(), "abou"));  // left alone
    EXPECT_FALSE(Enabled(menu.get(), "pref"));
    EXPECT_FALSE(Enabled(menu.get(), "ZWWW"));
    EXPECT_TRUE(Enabled(menu.get(), "quit"));
    EXPECT_TRUE(Enabled(menu.get(), "othr"));

    // The second UpdateMenuItems is needed because the menu changes only when it is updated. With
    // the window selected, close becomes available and the edit commands stay off.
    platform::SelectWindow(WindowNamed("PrefsDialog"));
    platform::UpdateMenuItems(menu.get());
    EXPECT_TRUE(Enabled(menu.get(), "clos"));
    for (const char* command : edit) EXPECT_FALSE(Enabled(menu.get(), command)) << command;
  });
}

TEST_F(AppTest, TheMenuBarGivesPreferencesCtrlCommaAndOpensTheWebPage) {
  RunApp([&] {
    QAction* preferences = MenuBarItem("pref");
    ASSERT_NE(preferences, nullptr);
    EXPECT_EQ(preferences->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_TRUE(preferences->isEnabled());
    QAction* web = MenuBarItem("ZWWW");
    ASSERT_NE(web, nullptr);
    web->trigger();
    // The opener is the fixture's script, run as a separate process, so its output is polled for
    // up to 10 s. The trailing newline in the expected text comes from its '%s\n'.
    EXPECT_TRUE(Pump(10, [&] { return !Opened().empty(); }));
    EXPECT_EQ(Opened(), std::string("http://www.ashgrove.example/zomelo/\n"));
  });
}

TEST_F(AppTest, AWebPageThatCannotBeOpenedIsReported) {
  // This overrides the opener the fixture set in its constructor, which runs before the test body,
  // so opening the page fails.
  setenv("HARKWELL_OPENER", (home_.root() + "/missing-opener").c_str(), 1);
  RunApp([&] {
    MenuBarItem("ZWWW")->trigger();
    // No Pump runs between trigger and this lookup, so the alert must already exist, as a child of
    // the preferences window, when trigger returns.
    auto* alert = TopLevel("PrefsDialog")->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), "Could not open http://www.ashgrove.example/zomelo/.");
  });
}

TEST_F(AppTest, PreferencesAgainShowsTheWindowWithoutReadingAgain) {
  RunApp([&] {
    QWidget* window = TopLevel("PrefsDialog");
    ASSERT_NE(window, nullptr);
    // Hiding rather than closing keeps the same window object, which the pref command is then
    // expected to show again.
    window->hide();
    // Changes a second Prepare would pick up.
    AddLoginItemFile("Harkwell Engine", engineBundle_);
    StoreSearchPath("/changed");
    MenuBarItem("pref")->trigger();
    Pump(0.05);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TopLevel("PrefsDialog"), window);
    auto* label = window->findChild<QWidget*>("searchFolder");
    // The label still shows the default Music folder under the fixture home rather than
    // "/changed", and the switch stays off despite the new login item: the stored values were not
    // read again.
    EXPECT_EQ(label->property("text").toString().toStdString(), home_.home() + "/Music");
    EXPECT_FALSE(window->findChild<QWidget*>("engineSwitch")->property("checked").toBool());
  });
}

TEST_F(AppTest, QuitFromTheMenuEndsTheProgramAndLeavesTheEngineAlone) {
  // The test process now receives messages sent under the engine's signature and records each one.
  // An empty record after quitting shows that nothing was sent to the engine.
  StartRunningEngine();
  App app;
  // RunApp is not used here: the quit command alone must end the loop while the window is still
  // open.
  QTimer::singleShot(0, [&] { MenuBarItem("quit")->trigger(); });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(messages().empty());
}

// The program itself, copied into a bundle whose nib holds only `nibFiles` (name, content); its
// exit status within ten seconds (-1 when it still runs) and what it printed.
class BrokenBundle : public harkwell_test::GuiFixture {
 protected:
  int Run(const std::vector<std::pair<std::string, std::string>>& nibFiles, std::string* output) {
    const std::string built = std::string(getenv("HARKWELL_BUNDLES")) + "/Harkwell.app/Contents";
    const std::string contents = home_.root() + "/Broken/Harkwell.app/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::filesystem::create_directories(contents + "/Resources");
    std::filesystem::copy_file(built + "/Info.plist", contents + "/Info.plist");
    std::filesystem::copy_file(built + "/MacOS/Harkwell", contents + "/MacOS/Harkwell");
    // Resources/main.nib exists only when some file is given, so the "no nib" case has no nib
    // folder at all.
    if (!nibFiles.empty()) std::filesystem::create_directories(contents + "/Resources/main.nib");
    for (const auto& [name, text] : nibFiles) {
      harkwell_test::WriteFileText(contents + "/Resources/main.nib/" + name, text);
    }
    // This is set whether or not the file exists, because the expected message names this path in
    // both the missing and the damaged cases.
    nibFile_ = contents + "/Resources/main.nib/PrefsDialog.ui";
    harkwell_test::ChildProcess program(contents + "/MacOS/Harkwell", {},
                                        home_.root() + "/output");
    const int status = program.Wait(10);
    *output = harkwell_test::ReadFileText(home_.root() + "/output");
    return status;
  }
  // Reads a file from the built bundle, so a case can copy a good file unchanged.
  static std::string Built(const char* name) {
    return harkwell_test::ReadFileText(std::string(getenv("HARKWELL_BUNDLES")) +
                                       "/Harkwell.app/Contents/Resources/main.nib/" + name);
  }

  std::string nibFile_;
};

TEST_F(BrokenBundle, WithoutItsWindowTheProgramSaysWhichFileAndEnds) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> nibFiles;
    const char* state;
  } cases[] = {
      {"no nib", {}, "missing"},
      {"only the menu bar", {{"MenuBar.ui", Built("MenuBar.ui")}}, "missing"},
      {"a damaged window", {{"PrefsDialog.ui", "<ui version=\"4.0\"><widget class="}}, "damaged"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh bundle: copy_file with default options fails when the target already
    // exists.
    std::filesystem::remove_all(home_.root() + "/Broken");
    std::string output;
    EXPECT_EQ(Run(c.nibFiles, &output), 1) << c.what;
    EXPECT_NE(output.find("the interface file " + nibFile_ + " is " + c.state), std::string::npos)
        << c.what << ": " << output;
  }
}

}  // namespace
}  // namespace brek::zomelo
