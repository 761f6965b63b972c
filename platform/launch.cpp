/*
 * Opens paths and web addresses as the desktop would, starting programs in one of two ways:
 * detached, through a double fork that reports a failed exec over a pipe, or as watched children
 * whose pidfds sit on the event loop. OpenPath starts a bundle with StartDetached unless its
 * signature already runs, and passes everything else to OpenWithDesktop. OpenWithDesktop finds the
 * opener and watches it only while gOpenFailure holds a handler. gOpeners lets OpenerEnded reap
 * each watched opener and report a failing exit.
 */
#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/bundle.h"
#include "platform/event_loop.h"
#include "platform/processes.h"

extern char** environ;

namespace platform {

namespace {

// Walks the process list from kNoProcess; the first process with a matching signature gives true,
// and any GetNextProcess error ends the walk as false.
bool SignatureRuns(uint32_t signature) {
  ProcessSerialNumber psn{0, kNoProcess};
  while (GetNextProcess(&psn) == noErr) {
    ProcessInfoRec info{};
    info.processInfoLength = sizeof info;
    if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == signature) {
      return true;
    }
  }
  return false;
}

// Needs at least one character before ".app" and a Contents directory: "x.app" with x.app/Contents
// is a bundle, a bare ".app" never is.
bool IsBundle(const std::string& path) {
  struct stat contents {};
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0 &&
         stat((path + "/Contents").c_str(), &contents) == 0 && S_ISDIR(contents.st_mode);
}

}  // namespace

int StartDetached(const char* const* argv) {
  // Two forks, so the program is nobody's child here and never lingers as a zombie; the
  // grandchild reports a failed exec through a close-on-exec pipe. Between fork and exec only
  // async-signal-safe calls are made.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    // The middle child exits at once, with 1 only when the second fork failed, so the parent's
    // wait is short and the grandchild is left to the system.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    const int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  // Without this the read below would never see end of file.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // A successful execv closes the write end through O_CLOEXEC, so read gets 0 bytes; a failed one
  // sends its errno.
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == sizeof error) return error;
  // A failed second fork leaves no errno behind, only the middle child's status 1, so ECHILD
  // stands for it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
  return 0;
}

namespace {

struct OpenFailure {
  OpenFailureProc handler = nullptr;
  void* context = nullptr;
};
OpenFailure gOpenFailure;

// Openers being watched, by the pidfd that tells of their end.
struct Opener {
  pid_t pid;
  std::string pathOrUrl;
};
std::map<int, Opener> gOpeners;

// Runs once the pidfd turns readable, when the opener has exited; the source is removed first so
// it cannot fire again.
void OpenerEnded(int fd, void*) {
  RemoveLoopSource(fd);
  close(fd);
  auto it = gOpeners.find(fd);
  if (it == gOpeners.end()) return;
  const Opener opener = std::move(it->second);
  gOpeners.erase(it);
  int status = 0;
  // Reaps without blocking; an opener not reaped here reports nothing.
  if (waitpid(opener.pid, &status, WNOHANG) != opener.pid) return;
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (failed && gOpenFailure.handler != nullptr) {
    gOpenFailure.handler(opener.pathOrUrl.c_str(), -1, gOpenFailure.context);
  }
}

// Starts `argv[0]` as StartDetached does, but as this program's child, whose end the event loop
// hears of. 0 once it runs, else an errno value.
int StartWatched(const char* const* argv, const char* pathOrUrl) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes,
                                const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return 0;  // without pidfds its end goes unheard (and unreaped until we exit)
  gOpeners[fd] = Opener{pid, pathOrUrl};
  AddLoopSource(fd, OpenerEnded, nullptr);
  return 0;
}

// Starts the opener on `pathOrUrl`; 0 once it runs, else an errno value.
int StartOpener(const char* pathOrUrl) {
  const char* opener = getenv("HARKWELL_OPENER");
  std::string program = opener && *opener ? opener : "xdg-open";
  if (program.find('/') == std::string::npos) {
    // Found on PATH, as a shell would.
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string found;
    // Tries each PATH entry in order; in "/usr/bin::/bin" the empty entry is skipped by the end >
    // start test, and the <= lets an entry after the last colon be tried.
    for (size_t start = 0; start <= dirs.size();) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/" + program;
      if (end > start && access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
      start = end + 1;
    }
    if (found.empty()) return ENOENT;
    program = found;
  }
  const char* argv[] = {program.c_str(), pathOrUrl, nullptr};
  // Openers are watched only while a handler listens; otherwise they start detached.
  return gOpenFailure.handler != nullptr ? StartWatched(argv, pathOrUrl) : StartDetached(argv);
}

}  // namespace

int OpenWithDesktop(const char* pathOrUrl) {
  const int error = StartOpener(pathOrUrl);
  if (error != 0 && gOpenFailure.handler != nullptr) {
    gOpenFailure.handler(pathOrUrl, error, gOpenFailure.context);
  }
  return error;
}

void SetOpenFailureHandler(OpenFailureProc handler, void* context) {
  gOpenFailure = OpenFailure{handler, context};
}

int OpenPath(const char* path) {
  if (path == nullptr) return EINVAL;
  struct stat info {};
  if (stat(path, &info) != 0) return errno;
  if (!IsBundle(path)) return OpenWithDesktop(path);
  const BundleInfo bundle = ReadBundleAt(path);
  // A bundle whose nonzero signature a running process already carries counts as opened, and
  // nothing new starts.
  if (bundle.signature != 0 && SignatureRuns(bundle.signature)) return 0;
  const char* argv[] = {bundle.executablePath.c_str(), nullptr};
  return StartDetached(argv);
}

}  // namespace platform
