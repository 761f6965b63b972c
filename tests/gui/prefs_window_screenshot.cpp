// Renders the preferences program's window in a real X server (run under xvfb-run), saves a
// screenshot of the screen to the PNG named by argv[1], and checks that the window shows the
// engine switch, the log path, the search folder and what a running engine is doing: the real
// engine, fingerprinting the sample library against the reference server, held still (SIGSTOP)
// while the window is drawn.
//
//   prefs_window_screenshot OUTPUT.png ENGINE SERVER MAKE_SAMPLE_LIBRARY
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/engine_control.h"
#include "platform/bundle.h"
#include "platform/event_constants.h"
#include "platform/login_items.h"
#include "platform/processes.h"
#include "platform/ui/qt_event_loop.h"
#include "toolkit/engine_status.h"
#include "toolkit/event_posting.h"
#include "toolkit/running_engine.h"

namespace {

int gFailures = 0;

// Outside the range of addresses the engine's process tests take.
constexpr const char* kAddress = "127.0.0.252";

void Check(bool ok, const std::string& what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++gFailures;
  }
}

// True when the screenshot shows more than one colour inside `widget`'s area: something is
// drawn there, not just the window's background.
bool DrawnOnScreen(const QImage& screen, const QWidget* widget) {
  const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  const QRect inside = area.intersected(screen.rect());
  if (inside.isEmpty()) return false;
  const QRgb first = screen.pixel(inside.topLeft());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (screen.pixel(x, y) != first) return true;
    }
  }
  return false;
}

void Inspect(const char* pngPath, const brek::EngineStatus& engine) {
  QWidget* window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == "PrefsDialog") window = top;
  }
  Check(window != nullptr && window->isVisible(), "the preferences window is shown");
  if (window == nullptr) return;
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  QDir().mkpath(QFileInfo(QString::fromLocal8Bit(pngPath)).absolutePath());
  Check(screen.save(pngPath), std::string("the screenshot is saved to ") + pngPath);

  const std::string home = getenv("HOME");
  auto* engineSwitch = window->findChild<QCheckBox*>("engineSwitch");
  auto* logPath = window->findChild<QLabel*>("logPath");
  auto* searchFolder = window->findChild<QLabel*>("searchFolder");
  Check(engineSwitch && engineSwitch->isVisible() && DrawnOnScreen(screen, engineSwitch),
        "the engine switch is drawn");
  Check(logPath && logPath->text().toStdString() == home + "/Library/Logs/Harkwell.log" &&
            DrawnOnScreen(screen, logPath),
        "the log path is drawn");
  Check(searchFolder && searchFolder->text().toStdString() == home + "/Music" &&
            DrawnOnScreen(screen, searchFolder),
        "the search folder is drawn");
  Check(window->windowTitle() == "Harkwell Preferences", "the window has its title");

  auto* state = window->findChild<QLabel*>("engineState");
  auto* progress = window->findChild<QLabel*>("engineProgress");
  auto* startNow = window->findChild<QWidget*>("startNowButton");
  Check(engineSwitch && engineSwitch->isChecked(), "the engine switch is on");
  const std::string track = std::string(engine.artist) + " - " + engine.title;
  const std::string shown = state ? state->text().toStdString() : "";
  Check(shown.rfind("Fingerprinting ", 0) == 0 && shown.find(track) != std::string::npos &&
            DrawnOnScreen(screen, state),
        "the engine's state is drawn: " + shown);
  Check(progress && progress->text().toStdString().find("files seen") != std::string::npos &&
            DrawnOnScreen(screen, progress),
        "the engine's progress is drawn");
  Check(startNow && !startNow->isVisible(), "a running engine is not offered a start");
}

// Starts `program` with `arguments`, its output into `output` (or nowhere).
pid_t Start(const std::vector<const char*>& arguments, const char* output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output ? output : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool WaitFor(double seconds, const std::function<bool()>& done) {
  for (int i = 0; i < int(seconds * 100); ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* file = fopen(path.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    fclose(file);
  }
  return text;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s OUTPUT.png ENGINE SERVER MAKE_SAMPLE_LIBRARY\n", argv[0]);
    return 2;
  }
  const char *enginePath = argv[2], *serverPath = argv[3], *makeSample = argv[4];
  // A throwaway home and runtime folder: nothing of the user's is read or registered.
  char root[] = "/tmp/harkwell-screenshot-XXXXXX";
  if (mkdtemp(root) == nullptr) return 2;
  const std::string home = std::string(root) + "/home", runtime = std::string(root) + "/run";
  mkdir(home.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  brek::zomelo::SetExecutablePath(platform::MainBundle().executablePath.c_str());
  // The switch is on: the engine's login item exists.
  platform::MakeLoginItem("Harkwell Engine",
                          platform::MainBundle().resourcesPath + "/Harkwell Engine.app", false);

  // The sample library, the reference server, and the engine that fingerprints it.
  const std::string music = home + "/Music", serverLog = std::string(root) + "/server.log";
  if (system(("'" + std::string(makeSample) + "' '" + music + "' >/dev/null").c_str()) != 0) {
    Check(false, "the sample library is made");
  }
  const std::string lookup = std::string(kAddress) + ":" + std::to_string(20000 + getpid() % 20000);
  const std::string db = std::string(root) + "/server.db";
  const pid_t server =
      Start({serverPath, "--lookup", lookup.c_str(), "--listen", kAddress, "--db", db.c_str()},
            serverLog.c_str());
  Check(WaitFor(10, [&] { return FileText(serverLog).find("ready") != std::string::npos; }),
        "the server starts: " + FileText(serverLog));
  setenv("HARKWELL_LOOKUP_HOST", lookup.c_str(), 1);
  const pid_t engine = Start({enginePath}, nullptr);
  // The engine waits ten quiet seconds, walks, asks, and fingerprints for a second or more:
  // it is held there while the window shows it.
  brek::EngineStatus status;
  Check(WaitFor(120,
                [&] {
                  return brek::ReadEngineStatus(&status) == 0 && status.pid == engine &&
                         status.phase == brek::EnginePhase::kFingerprinting && status.title[0];
                }),
        "the engine fingerprints a track");
  kill(engine, SIGSTOP);
  brek::ReadEngineStatus(&status);

  QApplication qt(argc, argv);
  platform::ui::InstallQtEventLoop();
  const char* png = argv[1];
  {
    brek::zomelo::App app;
    // Time for the window manager-less X server to map and paint the window.
    QTimer::singleShot(1500, [png, &status] {
      Inspect(png, status);
      brek::PostCommand(platform::kHICommandQuit);
    });
    app.Run();
  }
  Stop(engine);
  Stop(server);
  QDir(QString::fromLocal8Bit(root)).removeRecursively();
  if (gFailures == 0) {
    printf("the preferences window shows its switch, log path, folder and the engine's state\n");
  }
  return gFailures == 0 ? 0 : 1;
}
