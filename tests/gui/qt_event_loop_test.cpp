// The platform's loop sources inside Qt's event loop.
#include "platform/ui/qt_event_loop.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/event_constants.h"
#include "platform/processes.h"
#include "tests/gui/gui_fixture.h"

namespace platform::ui {
namespace {

std::vector<std::string> gQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  gQtMessages.push_back(text.toStdString());
}

// A child registered under `signature` that ends when `*release` is closed.
pid_t StartRegisteredChild(uint32_t signature, int* release) {
  int toChild[2], ready[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(toChild[1]);
    close(ready[0]);
    RegisterProcess(signature);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    while (read(toChild[0], &c, 1) > 0) {
    }
    UnregisterProcess();
    _exit(0);
  }
  close(toChild[0]);
  close(ready[1]);
  char c;
  const bool started = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  *release = toChild[1];
  return started ? pid : -1;
}

OSStatus CountEnd(EventHandlerCallRef, EventRef, void* count) {
  ++*static_cast<int*>(count);
  return noErr;
}

class QtEventLoopTest : public harkwell_test::GuiFixture {};

TEST_F(QtEventLoopTest, AWatchedProgramEndsWithoutWarnings) {
  int ended = 0;
  const EventTypeSpec types[] = {{kEventClassApplication, kEventAppTerminated}};
  EventHandlerRef handler = nullptr;
  InstallEventHandler(GetApplicationEventTarget(), CountEnd, 1, types, &ended, &handler);
  StartWatchingProcesses();
  gQtMessages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordQtMessage);
  for (int round = 0; round < 3; ++round) {
    int release = -1;
    const pid_t child = StartRegisteredChild(FourCC("wtch"), &release);
    ASSERT_GT(child, 0);
    Pump(0.2);  // the registry tells of the new program
    close(release);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(Pump(10, [&] { return ended == round + 1; })) << "round " << round;
    Pump(0.2);  // Qt polls the notifiers again
  }
  qInstallMessageHandler(previous);
  StopWatchingProcesses();
  RemoveEventHandler(handler);
  for (const std::string& message : gQtMessages) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace platform::ui
