// The platform's loop sources inside Qt's event loop.
#include "platform/ui/qt_event_loop.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <string>
#include <vector>

#include "platform/event_constants.h"
#include "platform/processes.h"
#include "tests/gui/gui_fixture.h"

namespace platform::ui {
namespace {

// Lines Qt logs while the watch runs. Each one becomes its own test failure at the end, so any
// warning or error from Qt fails the test.
std::vector<std::string> gQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  gQtMessages.push_back(text.toStdString());
}

// Application-terminated handler: the context is the int that counts how many watched programs
// have ended.
OSStatus CountEnd(EventHandlerCallRef, EventRef, void* count) {
  ++*static_cast<int*>(count);
  return noErr;
}

class QtEventLoopTest : public harkwell_test::GuiFixture {};

TEST_F(QtEventLoopTest, AWatchedProgramEndsWithoutWarnings) {
  int ended = 0;
  const EventTypeSpec types[] = {{kEventClassApplication, kEventAppTerminated}};
  EventHandlerRef handler = nullptr;
  // Installed before watching starts so that every child's end is counted.
  InstallEventHandler(GetApplicationEventTarget(), CountEnd, 1, types, &ended, &handler);
  StartWatchingProcesses();
  gQtMessages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordQtMessage);
  // Three rounds show that the loop sources still report an end after earlier programs have ended,
  // not only the first time.
  for (int round = 0; round < 3; ++round) {
    harkwell_test::RegisteredChild child(FourCC("wtch"));
    ASSERT_GT(child.pid(), 0);
    Pump(0.2);  // the registry tells of the new program
    child.Release();
    // Waits up to 10 seconds for both the child's end and exactly round + 1 reported ends, so each
    // end is reported once.
    EXPECT_TRUE(Pump(10, [&] { return child.Ended() && ended == round + 1; })) << "round " << round;
    Pump(0.2);  // Qt polls the notifiers again
  }
  // Restored before the collected messages are turned into failures.
  qInstallMessageHandler(previous);
  StopWatchingProcesses();
  RemoveEventHandler(handler);
  for (const std::string& message : gQtMessages) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace platform::ui
