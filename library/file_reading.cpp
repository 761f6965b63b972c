#include "library/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace brek::zomelo {

int OpenRegularFile(const char* path, int flags) {
  // O_NONBLOCK makes the open itself return at once whatever the path names; it means nothing
  // to a regular file, and is cleared again for tidiness.
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
  if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int ReadAt(FILE* file, uint64_t offset, void* buffer, size_t count) {
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return -1;
  if (int result = fseeko(file, off_t(offset), SEEK_SET)) return result;
  return ReadExactly(file, buffer, count);
}

int ReadExactly(FILE* file, void* buffer, size_t count) {
  return fread(buffer, 1, count, file) == count ? 0 : -1;
}

}  // namespace brek::zomelo
