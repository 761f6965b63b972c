/*
 * Holds one read-only descriptor on /dev/null in reserve. Lend closes it for the length of a
 * callback, then opens it again.
 */
#include "server/net/spare_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace harkwell_server {

SpareDescriptor::SpareDescriptor() { Keep(); }

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) close(fd_);
}

void SpareDescriptor::Keep() {
  // O_CLOEXEC keeps the spare from passing into child processes. If open fails, fd_ stays -1 and a
  // later call tries again.
  if (fd_ < 0) fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool SpareDescriptor::Lend(const std::function<void()>& use) {
  // Tries to take the spare first, in case it was lost at an earlier Lend.
  Keep();
  if (fd_ < 0) return false;
  close(fd_);
  fd_ = -1;
  use();
  Keep();
  return true;
}

}  // namespace harkwell_server
