/*
 * Tests the engine control functions the preferences program uses: finding Resources from the
 * executable path, adding, listing and removing login items, escaping strings for scripts, and
 * switching the engine on and off. QuickSwitchTest stands in for an old engine with a
 * RegisteredChild under the engine signature. That child stays registered until Release, then
 * lingers for the given seconds before it ends. EngineStarts counts runs of the fixture's fake
 * engine script.
 */
#include "gui/engine_control.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/four_cc.h"
#include "tests/gui/gui_fixture.h"

namespace brek::zomelo {
namespace {

class EngineControlTest : public harkwell_test::GuiFixture {};

TEST_F(EngineControlTest, ResourcesDirectoryComesFromTheExecutablePath) {
  SetExecutablePath("/Applications/Harkwell.app/Contents/MacOS/Harkwell");
  char buffer[1024];
  // The executable's file name and its MacOS folder are replaced by Resources.
  ASSERT_EQ(ResourcesDirectory(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "/Applications/Harkwell.app/Contents/Resources");
  char small[12];
  // A 12-byte buffer holds 11 characters and the terminator. Cutting the path still returns 0.
  ASSERT_EQ(ResourcesDirectory(small, sizeof small), 0);
  EXPECT_STREQ(small, "/Applicatio");  // cut to the buffer
  SetExecutablePath("/Harkwell");
  strcpy(buffer, "untouched");
  // "/Harkwell" has no enclosing folders to go up from, so the call fails and leaves the buffer as
  // it was.
  EXPECT_EQ(ResourcesDirectory(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(EngineControlTest, LoginItemNamesComeFromTheBundlePath) {
  // A bundle path needs a slash and an .app ending; otherwise nothing is added.
  EXPECT_EQ(AddLoginItem("no-slash.app", false), -1);
  EXPECT_EQ(AddLoginItem("/Applications/no-extension", false), -1);
  EXPECT_TRUE(LoginItems().empty());
  // The item's name is the last path component without ".app", here "Harkwell Engine".
  ASSERT_EQ(AddLoginItem("/A/Harkwell Engine.app", false), 0);
  ASSERT_EQ(AddLoginItem("/B/Harkwell Engine.app", true), 0);  // the name exists: nothing added
  auto items = LoginItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Harkwell Engine");
  EXPECT_EQ(items[0].path, "/A/Harkwell Engine.app");
  EXPECT_TRUE(IsLoginItem("Harkwell Engine"));
  // A name matches only as a whole, not as a prefix of "Harkwell Engine".
  EXPECT_FALSE(IsLoginItem("Harkwell"));
}

TEST_F(EngineControlTest, QuotesAndBackslashesInPathsReachTheLoginItemUnchanged) {
  const std::string path = "/Users/x/My \"best\" \\ apps/Harkwell Engine.app";
  ASSERT_EQ(AddLoginItem(path.c_str(), false), 0);
  auto items = LoginItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, path);
  // The executable is derived as the bundle path plus "/Contents/MacOS/" plus the item's name.
  EXPECT_EQ(items[0].executable, path + "/Contents/MacOS/Harkwell Engine");
  // A name with a quote cannot end the string early and add statements.
  const char* hostile = "/x/Evil\") then\ndelete (every login item whose name is \"Harkwell Engine\"";
  // The whole string is taken as one name, which matches nothing. Removing it succeeds with
  // nothing removed, and the one item stays.
  EXPECT_FALSE(IsLoginItem(hostile));
  EXPECT_EQ(RemoveLoginItem(hostile), 0);
  EXPECT_EQ(LoginItems().size(), 1u);
}

TEST_F(EngineControlTest, EscapingIsNeverCutInsideAnEscape) {
  char buffer[6];
  // The buffer has 6 bytes. ab\"c is 5 characters plus the terminator, so it fits exactly.
  EXPECT_STREQ(EscapeScriptString("ab\"c", buffer, sizeof buffer), "ab\\\"c");
  // abcd\" would need 6 characters, so the escape pair is dropped whole, leaving abcd rather than
  // a dangling backslash.
  EXPECT_STREQ(EscapeScriptString("abcd\"", buffer, sizeof buffer), "abcd");
  // Three backslashes escape to six. Only two whole pairs fit in the 5 usable bytes, giving four.
  EXPECT_STREQ(EscapeScriptString("\\\\\\", buffer, sizeof buffer), "\\\\\\\\");
}

TEST_F(EngineControlTest, SwitchingOffWithoutARunningEngineOnlyRemovesTheItem) {
  AddLoginItemFile("Harkwell Engine", engineBundle_);
  SetEngineEnabled(false);
  EXPECT_TRUE(LoginItems().empty());
}

// Switching off and on again while the engine told to quit still runs: the new engine starts
// only once the old one has ended (it holds the cache lock until then), and exactly once.
class QuickSwitchTest : public EngineControlTest {
 protected:
  // Each test starts as if switched on, with the engine's login item present.
  QuickSwitchTest() { AddLoginItemFile("Harkwell Engine", engineBundle_); }
  // No start while `engine` runs, then one start.
  void ExpectOneStartAfterItEnded(harkwell_test::RegisteredChild& engine) {
    // This waits for whichever comes first, the old engine's end or a new start. Only the end may
    // come first.
    ASSERT_TRUE(Pump(10, [&] { return engine.Ended() || EngineStarts() > 0; }));
    EXPECT_TRUE(engine.Ended()) << "started while the old engine still ran";
    EXPECT_TRUE(Pump(10, [&] { return EngineStarts() > 0; }));
    // The extra 0.3 s would catch a second start.
    Pump(0.3);
    EXPECT_EQ(EngineStarts(), 1);
  }
};

TEST_F(QuickSwitchTest, TheOldEngineStillInTheProcessList) {
  // The old engine is still registered when the engine is switched on again. It is released only
  // after 0.3 s, then lingers 0.5 s before exiting.
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"), 0.5);
  SetEngineEnabled(false);
  Pump(0.05);
  SetEngineEnabled(true);
  Pump(0.3);
  engine.Release();
  ExpectOneStartAfterItEnded(engine);
  EXPECT_EQ(LoginItems().size(), 1u);
}

TEST_F(QuickSwitchTest, TheOldEngineGoneFromTheListButStillRunning) {
  // Released before switching on, this engine is already gone from the process list but keeps
  // running for 1 s.
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"), 1.0);
  SetEngineEnabled(false);
  engine.Release();
  Pump(0.05);
  SetEngineEnabled(true);
  ExpectOneStartAfterItEnded(engine);
}

TEST_F(QuickSwitchTest, OffAgainWhileTheStartWaitsStartsNothing) {
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"), 0.5);
  SetEngineEnabled(false);
  engine.Release();
  // Switching off straight after on must cancel the start that waits for the old engine.
  SetEngineEnabled(true);
  SetEngineEnabled(false);
  ASSERT_TRUE(Pump(10, [&] { return engine.Ended(); }));
  Pump(0.5);
  EXPECT_EQ(EngineStarts(), 0);
  EXPECT_TRUE(LoginItems().empty());
}

TEST_F(QuickSwitchTest, AnOldEngineThatNeverEndsHoldsTheStartBackTenSecondsAtMost) {
  // The child lingers an hour, so the start must come without its end, within the 20 s pumped.
  harkwell_test::RegisteredChild engine(platform::FourCC("#BRk"), 3600);
  SetEngineEnabled(false);
  engine.Release();
  SetEngineEnabled(true);
  EXPECT_TRUE(Pump(20, [&] { return EngineStarts() == 1; }));
  EXPECT_FALSE(engine.Ended());
}

}  // namespace
}  // namespace brek::zomelo
