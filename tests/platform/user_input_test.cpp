#include "platform/user_input.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace platform {
namespace {

// An X server of its own on a free display number, which the test can take away.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ends[2];
    if (pipe(ends) != 0) return;
    server_ = std::make_unique<harkwell_test::ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(ends[1]), "-nolisten", "tcp",
                                 "-screen", "0", "640x480x24"},
        "/dev/null");
    close(ends[1]);
    // Xvfb writes the display number it took once it accepts connections.
    pollfd ready{ends[0], POLLIN, 0};
    char text[16] = {};
    if (poll(&ready, 1, 20000) == 1 && read(ends[0], text, sizeof text - 1) > 0) {
      name_ = ":" + std::to_string(atoi(text));
    }
    close(ends[0]);
  }
  const std::string& name() const { return name_; }
  void Kill() {
    server_->Signal(SIGKILL);
    server_->Wait(10);
  }

 private:
  std::unique_ptr<harkwell_test::ChildProcess> server_;
  std::string name_;
};

TEST(ReadPointerAndKeys, ALostDisplayReadsAsAnIdleUserAndTheProgramGoesOn) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  setenv("DISPLAY", display.name().c_str(), 1);
  const PointerAndKeys before = ReadPointerAndKeys();
  EXPECT_FALSE(before.keyDown);
  display.Kill();
  for (int call = 0; call < 3; ++call) {
    const PointerAndKeys after = ReadPointerAndKeys();  // the connection broke under it
    EXPECT_EQ(after.h, before.h);
    EXPECT_EQ(after.v, before.v);
    EXPECT_FALSE(after.keyDown);
  }
}

}  // namespace
}  // namespace platform
