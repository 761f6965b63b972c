#include "engine/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace brek {

namespace {

constexpr char kFolder[] = "/tmp";

// Whether `name` is "<prefix>-<decimal seconds>-<two digits>.tmp".
bool IsTempFileName(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || name[length] != '-') return false;
  const char* p = name + length + 1;
  const char* digits = p;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == digits || *p != '-') return false;
  ++p;
  if (!isdigit(static_cast<unsigned char>(p[0])) || !isdigit(static_cast<unsigned char>(p[1]))) {
    return false;
  }
  return strcmp(p + 2, ".tmp") == 0;
}

int LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int TempFile::Create(const char* prefix) {
  Remove();
  const char* name = prefix ? prefix : "tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    int n = snprintf(path_, sizeof path_, "%s/%s-%lu-%02d.tmp", kFolder, name,
                     static_cast<unsigned long>(time(nullptr)), attempt);
    if (n < 0 || size_t(n) >= sizeof path_) {
      path_[0] = '\0';
      return ENAMETOOLONG;
    }
    // O_EXCL also refuses a link planted under the name, so nobody else's file is ever opened.
    int fd = open(path_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Between the open and the lock a cleaner may have taken the file for a stale one and
      // removed it: then it is no longer linked, and the next name is tried.
      struct stat info;
      if (int err = LockExclusive(fd); err != 0 || fstat(fd, &info) != 0) {
        err = err ? err : errno;
        close(fd);
        unlink(path_);
        path_[0] = '\0';
        return err;
      }
      if (info.st_nlink == 0) {
        close(fd);
        continue;
      }
      file_ = fdopen(fd, "w+b");
      if (file_ == nullptr) {
        int err = errno;
        close(fd);
        unlink(path_);
        path_[0] = '\0';
        return err;
      }
      return 0;
    }
    if (errno != EEXIST) {
      int err = errno;
      path_[0] = '\0';
      return err;
    }
  }
  path_[0] = '\0';
  return EEXIST;
}

void TempFile::Close() {
  if (file_ == nullptr) return;
  fclose(file_);
  file_ = nullptr;
}

int TempFile::Remove() {
  if (path_[0] == '\0') return 0;
  unlink(path_);  // while the lock is held, so no cleaner can take the name meanwhile
  Close();
  path_[0] = '\0';
  return 0;
}

int RemoveStaleTempFiles(const char* prefix) {
  DIR* dir = opendir(kFolder);
  if (dir == nullptr) return 0;
  const int folder = dirfd(dir);
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (!IsTempFileName(name, prefix)) continue;
    // Look before opening: opening a device or a FIFO planted under such a name has effects.
    struct stat seen;
    if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != geteuid()) {
      continue;
    }
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Holding the lock: no live TempFile has this file, and a new one that is handed the
      // same name meanwhile sees its file unlinked once its own lock is granted.
      struct stat now;
      if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
          now.st_ino == opened.st_ino && unlinkat(folder, name, 0) == 0) {
        ++removed;
      }
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace brek
