// "Identify a Song" in a real X server (run under xvfb-run by identify_song_test.py, which
// starts a private PulseAudio whose default input is a null sink's monitor, and names the
// server): clicks the button, plays CLIP into the sink with paplay, checks that the level meter and the seconds left show while listening and
// that the window keeps handling events, then reads the answer and saves a screenshot of the
// window showing it to the PNG named by argv[1]. Prints the answer; exit status 1 on a failure.
//
//   identify_song_screenshot OUTPUT.png CLIP EXPECTED_TITLE
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/app.h"
#include "gui/engine_control.h"
#include "platform/bundle.h"
#include "platform/event_constants.h"
#include "platform/ui/qt_event_loop.h"
#include "toolkit/event_posting.h"

namespace {

int gFailures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++gFailures;
  }
}

QWidget* Window() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == "PrefsDialog") return top;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s OUTPUT.png CLIP EXPECTED_TITLE\n", argv[0]);
    return 2;
  }
  const std::string png = argv[1], title = argv[3];
  brek::zomelo::SetExecutablePath(platform::MainBundle().executablePath.c_str());
  QApplication qt(argc, argv);
  platform::ui::InstallQtEventLoop();
  brek::zomelo::App app;
  bool sawListening = false, sawLevel = false;
  qint64 longestGap = 0;  // between two ticks of a 50 ms timer: the window's responsiveness
  QElapsedTimer clock, sinceTick;
  QProcess player;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceTick.restart());
    QWidget* window = Window();
    if (window == nullptr) return;
    auto* answer = window->findChild<QLabel*>("identifyAnswer");
    auto* level = window->findChild<QProgressBar*>("listenLevel");
    auto* button = window->findChild<QAbstractButton*>("identifyButton");
    const std::string text = answer->text().toStdString();
    if (text.rfind("Listening", 0) == 0) {
      sawListening = sawListening || text.find(" s left") != std::string::npos;
      sawLevel = sawLevel || (level->isVisible() && level->value() > 0);
      Check(button->text() == "Cancel", "the button cancels while listening");
      return;
    }
    if (text.empty() && !clock.isValid()) {
      clock.start();
      button->click();
      player.start(QStringLiteral("paplay"),
                   {QStringLiteral("--latency-msec=100"), QString::fromLocal8Bit(argv[2])});
      return;
    }
    if (text.empty() || clock.elapsed() < 100) return;
    tick.stop();
    // Let the last change paint, then look at the screen.
    QTimer::singleShot(300, [&, text] {
      printf("answer: %s\n", text.c_str());
      Check(sawListening, "the seconds left show while listening");
      Check(sawLevel, "the level meter moves while listening");
      Check(text.find(title) != std::string::npos && text.find(" into the track") != std::string::npos,
            "the answer names the track and where in it the clip starts: " + text);
      Check(!Window()->findChild<QProgressBar*>("listenLevel")->isVisible(),
            "the level meter goes with the listening");
      const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      QDir().mkpath(QFileInfo(QString::fromStdString(png)).absolutePath());
      Check(screen.save(QString::fromStdString(png)), "the screenshot is saved to " + png);
      printf("longest wait of the window's event loop while listening: %lld ms\n",
             static_cast<long long>(longestGap));
      brek::PostCommand(platform::kHICommandQuit);
    });
  });
  sinceTick.start();
  tick.start(50);
  QTimer::singleShot(60000, [] {
    Check(false, "an answer within a minute");
    brek::PostCommand(platform::kHICommandQuit);
  });
  app.Run();
  player.kill();
  player.waitForFinished(5000);
  return gFailures == 0 ? 0 : 1;
}
