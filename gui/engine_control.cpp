#include "gui/engine_control.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/event_constants.h"
#include "platform/event_loop.h"
#include "platform/ui/timers.h"
#include "toolkit/apple_events.h"
#include "toolkit/running_engine.h"
#include "toolkit/script.h"

namespace brek::zomelo {

namespace {

constexpr size_t kScriptSize = 1024;
constexpr size_t kPathSize = 1024;
// Every string value may double when escaped.
constexpr size_t kEscapedSize = 2 * kPathSize + 1;
// An engine ends within seconds of its quit message; the bound keeps a stuck one from holding a
// launch back for ever.
constexpr double kQuitWaitSeconds = 10;

constexpr const char* kLoginItemQuery =
    "tell application \"System Events\"\n"
    "   return \"%s\" is in (name of every login item)\n"
    "end tell\n";

constexpr const char* kLoginItemRemoval =
    "tell application \"System Events\"\n"
    "   if \"%s\" is in (name of every login item) then\n"
    "\t\tdelete (every login item whose name is \"%s\")\n"
    "   end if\n"
    "end tell\n";

constexpr const char* kLoginItemCreation =
    "tell application \"System Events\"\n"
    "   if \"%.*s\" is not in (name of every login item) then\n"
    "\t\tmake login item at end with properties {hidden:%s, path:\"%s\"}\n"
    "   end if\n"
    "end tell\n";

constexpr const char* kLogViewing =
    "tell application \"Console\"\n"
    "\tactivate\n"
    "\topen \"%s\"\n"
    "end tell\n";

std::string gExecutablePath;

// Formats a script text into `buffer`; longer text is cut at the buffer's end (a cut script
// always lacks its closing "end tell" and so never compiles).
__attribute__((format(printf, 3, 4))) void FormatScript(char* buffer, size_t size,
                                                        const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
}

// Compiles and runs `text`, showing its result into `display` when given; the script is
// disposed on every path. The first non-zero status.
int RunScriptText(const char* text, char* display = nullptr, size_t displaySize = 0) {
  Script script;
  int status = script.Compile(text);
  if (status == 0) {
    status = display != nullptr ? script.ExecuteAndDisplay(display, displaySize)
                                : script.Execute();
  }
  script.Dispose();
  return status;
}

// The engine last told to quit (a pidfd, readable once its process has ended), and the bound of
// a launch that waits for it.
int gQuittingEngine = -1;
platform::EventLoopTimerRef gLaunchBound = nullptr;

bool HasEnded(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return poll(&ended, 1, 0) != 0;
}

// A pidfd of the running engine; -1 when none runs.
int OpenRunningEngine() {
  const pid_t engine = RunningEnginePid();
  return engine != 0 ? static_cast<int>(syscall(SYS_pidfd_open, engine, 0)) : -1;
}

void CancelWaitingLaunch() {
  if (gLaunchBound == nullptr) return;
  platform::RemoveLoopSource(gQuittingEngine);
  platform::RemoveEventLoopTimer(gLaunchBound);
  gLaunchBound = nullptr;
}

void ForgetQuittingEngine() {
  CancelWaitingLaunch();
  if (gQuittingEngine >= 0) close(gQuittingEngine);
  gQuittingEngine = -1;
}

// The engine bundle inside the Resources folder; -1 without one (no Resources folder, or a
// path that would be cut).
int EngineBundlePath(char* path, size_t size) {
  if (ResourcesDirectory(path, size) != 0) return -1;
  const size_t used = strlen(path);
  if (used + strlen(kEngineBundleName) >= size) return -1;
  memcpy(path + used, kEngineBundleName, strlen(kEngineBundleName) + 1);
  return 0;
}

void StartEngine() {
  ForgetQuittingEngine();
  char path[kPathSize];
  if (EngineBundlePath(path, sizeof path) == 0) OpenPath(path);
}

void QuittingEngineEnded(int, void*) { StartEngine(); }
void LaunchAfterWait(platform::EventLoopTimerRef, void*) { StartEngine(); }

}  // namespace

void SetExecutablePath(const char* path) { gExecutablePath = path != nullptr ? path : ""; }
const char* ExecutablePath() { return gExecutablePath.c_str(); }

char* EscapeScriptString(const char* text, char* buffer, size_t size) {
  if (size == 0) return buffer;
  size_t out = 0;
  for (const char* p = text; *p; ++p) {
    const bool escaped = *p == '\\' || *p == '"';
    if (out + (escaped ? 2 : 1) > size - 1) break;
    if (escaped) buffer[out++] = '\\';
    buffer[out++] = *p;
  }
  buffer[out] = '\0';
  return buffer;
}

int ResourcesDirectory(char* buffer, size_t size) {
  const std::string& path = gExecutablePath;
  int slashes = 0;
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] != '/' || ++slashes < 2) continue;
    snprintf(buffer, size, "%.*s/Resources", static_cast<int>(i), path.c_str());
    return 0;
  }
  return -1;
}

bool IsLoginItem(const char* name) {
  char escaped[kEscapedSize];
  char script[kScriptSize];
  FormatScript(script, sizeof script, kLoginItemQuery, EscapeScriptString(name, escaped, sizeof escaped));
  char answer[10];
  return RunScriptText(script, answer, sizeof answer) == 0 && strcmp(answer, "true") == 0;
}

int AddLoginItem(const char* path, bool hidden) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return -1;
  const char* name = slash + 1;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return -1;
  const std::string bareName(name, dot);
  char escapedName[kEscapedSize];
  char escapedPath[kEscapedSize];
  EscapeScriptString(bareName.c_str(), escapedName, sizeof escapedName);
  char script[kScriptSize];
  FormatScript(script, sizeof script, kLoginItemCreation, static_cast<int>(strlen(escapedName)),
           escapedName, hidden ? "true" : "false",
           EscapeScriptString(path, escapedPath, sizeof escapedPath));
  return RunScriptText(script);
}

int RemoveLoginItem(const char* name) {
  char escaped[kEscapedSize];
  EscapeScriptString(name, escaped, sizeof escaped);
  char script[kScriptSize];
  FormatScript(script, sizeof script, kLoginItemRemoval, escaped, escaped);
  return RunScriptText(script);
}

void LaunchEngine() {
  char path[kPathSize];
  if (EngineBundlePath(path, sizeof path) != 0) return;
  AddLoginItem(path, false);
  if (gLaunchBound != nullptr) return;  // a launch already waits
  // An engine told to quit holds the cache lock until its process ends, and a new engine
  // that met the lock would stop at once: the launch waits for it, a bounded time.
  if (gQuittingEngine >= 0 && !HasEnded(gQuittingEngine) &&
      platform::InstallEventLoopTimer(kQuitWaitSeconds, 0, LaunchAfterWait, nullptr,
                                      &gLaunchBound) == platform::noErr) {
    platform::AddLoopSource(gQuittingEngine, QuittingEngineEnded, nullptr);
    return;
  }
  StartEngine();
}

void SetEngineEnabled(bool on) {
  if (on) {
    LaunchEngine();
    return;
  }
  CancelWaitingLaunch();
  RemoveLoginItem(kEngineName);
  // Noted before the quit is sent, while its process ID is surely its own.
  const int engine = OpenRunningEngine();
  if (engine >= 0) {
    ForgetQuittingEngine();
    gQuittingEngine = engine;
  }
  SendAppleEvent(kEngineSignature, platform::kCoreEventClass, platform::kAEQuitApplication);
}

void ViewLogFile(const char* logPath) {
  char escaped[kEscapedSize];
  char script[kScriptSize];
  FormatScript(script, sizeof script, kLogViewing, EscapeScriptString(logPath, escaped, sizeof escaped));
  // The colon path: "/" and ":" change places, so a ":" inside a name survives the trip.
  for (char* p = script; *p; ++p) {
    if (*p == '/') *p = ':';
    else if (*p == ':') *p = '/';
  }
  RunScriptText(script);
}

}  // namespace brek::zomelo
