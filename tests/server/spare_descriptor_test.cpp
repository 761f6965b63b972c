#include "server/net/spare_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace harkwell_server {
namespace {

// The process with few descriptors, all of them taken but by what the test frees.
class OutOfDescriptors {
 public:
  OutOfDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit few = saved_;
    few.rlim_cur = 128;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  }
  ~OutOfDescriptors() {
    Free(taken_.size());
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  OutOfDescriptors(const OutOfDescriptors&) = delete;
  OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;

  // Takes every descriptor that is free.
  void TakeAll() {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  void Free(size_t count) {
    for (; count > 0 && !taken_.empty(); --count) {
      close(taken_.back());
      taken_.pop_back();
    }
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(SpareDescriptor, IsTakenBackAfterAnotherThreadTookItsDescriptor) {
  OutOfDescriptors process;
  SpareDescriptor spare;
  ASSERT_TRUE(spare.held());
  process.TakeAll();
  // Lent, and its descriptor taken meanwhile, as by another thread: it cannot be taken back.
  int lent = -1;
  ASSERT_TRUE(spare.Lend([&] { lent = open("/dev/null", O_RDONLY | O_CLOEXEC); }));
  ASSERT_GE(lent, 0);
  EXPECT_FALSE(spare.held());
  EXPECT_FALSE(spare.Lend([] {}));
  // Once a descriptor is free, it is taken back; then, when there are none free again, it
  // is there to lend.
  close(lent);
  spare.Keep();
  EXPECT_TRUE(spare.held());
  process.TakeAll();
  bool used = false;
  EXPECT_TRUE(spare.Lend([&] {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    used = fd >= 0;
    if (used) close(fd);
  }));
  EXPECT_TRUE(used);
  EXPECT_TRUE(spare.held());
  // Lost while none was free, it is taken back by the next lend that finds one free.
  ASSERT_TRUE(spare.Lend([&] { lent = open("/dev/null", O_RDONLY | O_CLOEXEC); }));
  EXPECT_FALSE(spare.held());
  close(lent);
  EXPECT_TRUE(spare.Lend([] {}));
  EXPECT_TRUE(spare.held());
}

}  // namespace
}  // namespace harkwell_server
