/*
 * Runs the program's event queue inside Qt's event loop. One read notifier watches the main
 * queue's descriptor and one watches each loop-source descriptor. Each calls HandleReady, which
 * processes pending events and ends Qt's loop once a quit was requested. InstallQtEventLoop
 * registers Run, Quit and SourcesChanged as the loop driver, and StandardHandling as the handler
 * for the About and Close commands.
 */
#include "platform/ui/qt_event_loop.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/bundle.h"
#include "platform/event_constants.h"
#include "platform/ui/qt_support.h"

namespace platform::ui {

namespace {

constexpr uint32_t kHICommandAbout = FourCC("abou");
constexpr uint32_t kHICommandClose = FourCC("clos");

struct Notifiers {
  std::unique_ptr<QSocketNotifier> queue;
  std::map<int, std::unique_ptr<QSocketNotifier>> sources;  // by descriptor
};

Notifiers& TheNotifiers() {
  // Never destroyed, so no notifier is torn down during static destruction.
  static Notifiers* notifiers = new Notifiers;  // used until the process ends
  return *notifiers;
}

void HandleReady() {
  ProcessPendingEvents(0);
  if (QuitRequested()) QCoreApplication::quit();
}

std::unique_ptr<QSocketNotifier> Watch(int fd) {
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // With no context object, the connection lasts as long as the notifier.
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { HandleReady(); });
  return notifier;
}

// Called at once on every change: a removed source's descriptor is closed right after its
// removal, so its notifier must stop before Qt polls the descriptor again.
void SourcesChanged() {
  Notifiers& n = TheNotifiers();
  // The queue notifier is made once, on the first call.
  if (!n.queue) n.queue = Watch(MainQueueDescriptor());
  const std::vector<int> current = LoopSourceDescriptors();
  // For example, watched {5, 7} and now {7, 9}: 5 is disabled and dropped, 7 is kept, and 9 gets a
  // new notifier.
  for (auto it = n.sources.begin(); it != n.sources.end();) {
    if (std::find(current.begin(), current.end(), it->first) != current.end()) {
      ++it;
      continue;
    }
    it->second->setEnabled(false);
    // Its signal may be the one being delivered: it is deleted later.
    it->second.release()->deleteLater();
    it = n.sources.erase(it);
  }
  for (int fd : current) {
    if (n.sources.count(fd) == 0) n.sources.emplace(fd, Watch(fd));
  }
}

void Run() {
  // Notifiers must exist before the loop runs.
  SourcesChanged();
  HandleReady();  // anything posted before the loop started
  // exec is skipped when the first handling already asked to quit, since quit() before exec has no
  // effect.
  if (!QuitRequested()) QApplication::exec();
}

void Quit() { QCoreApplication::quit(); }

// The top-level widget whose record's target has user focus, or null.
QWidget* FocusWidget() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    WindowRef window = WindowOfWidget(widget);
    if (window != nullptr && window->target == GetUserFocusTarget()) return widget;
  }
  return nullptr;
}

void ShowAbout() {
  const BundleInfo& bundle = MainBundle();
  // The name is HTML-escaped below before it goes into rich text.
  const QString name = QString::fromStdString(bundle.name.empty() ? "this program" : bundle.name);
  QMessageBox::about(FocusWidget(), QObject::tr("About %1").arg(name),
                     QStringLiteral("<b>%1</b><br>%2")
                         .arg(name.toHtmlEscaped(),
                              QObject::tr("Version %1")
                                  .arg(QString::fromStdString(bundle.version))
                                  .toHtmlEscaped()));
}

// The desktop's handling of the commands every program has.
OSStatus StandardHandling(EventRef event) {
  // Only command-process events are considered.
  if (event->eventClass() != kEventClassCommand || event->kind() != kEventCommandProcess) {
    return eventNotHandledErr;
  }
  HICommand command{};
  if (event->GetParameter(kEventParamDirectObject, typeHICommand, sizeof command, &command)) {
    return eventNotHandledErr;
  }
  if (command.commandID == kHICommandAbout) {
    ShowAbout();
    return noErr;
  }
  if (command.commandID == kHICommandClose) {
    // close() raises a Close event, so the window's WindowEvents filter lets handlers take it.
    // With no focused window the command is still counted as handled.
    if (QWidget* widget = FocusWidget()) widget->close();
    return noErr;
  }
  return eventNotHandledErr;
}

// Static, so the pointer given to SetLoopDriver stays valid.
const LoopDriver kQtDriver{Run, Quit, SourcesChanged};

}  // namespace

void InstallQtEventLoop() {
  SetLoopDriver(&kQtDriver);
  SetStandardHandler(StandardHandling);
}

}  // namespace platform::ui
