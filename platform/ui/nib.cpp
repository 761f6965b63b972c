/*
 * Builds windows and the menu bar from Qt Designer files in a nib folder. CreateWindowFromNib
 * loads a widget and wraps it in a WindowRecord with its own event target. A WindowEvents filter
 * on the widget turns close requests into window-close events and turns activation into user
 * focus. Buttons that carry a command send it to the window's target. SetMenuBarFromNib replaces
 * the shared menu bar held in gMenuBar, and triggered menu actions go to whichever target has user
 * focus. The bar sits in at most one window at a time, because AttachMenuBar only places a bar
 * that has no parent widget.
 */
#include "platform/ui/nib.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QUiLoader>
#include <QWidget>
#include <cerrno>
#include <string>

#include "platform/bundle.h"
#include "platform/event_constants.h"
#include "platform/ui/menus.h"
#include "platform/ui/qt_support.h"

namespace platform {

// Only the folder path is kept; each window is loaded from it when asked for, so windows already
// made do not depend on the reference.
struct NibFile {
  QString folder;
};

namespace {

// The program's one menu bar. Being a QPointer, it reads null once the widget is destroyed.
QPointer<QMenuBar> gMenuBar;

// For example, name "main" gives "<resourcesPath>/main.nib".
std::string NibFolder(const char* name) { return MainBundle().resourcesPath + "/" + name + ".nib"; }

// Returns a parentless widget that the caller owns. A file that cannot be opened gives ENOENT, and
// one QUiLoader cannot build gives EINVAL.
QWidget* Load(IBNibRef nib, const char* name, OSStatus* status) {
  QFile file(nib->folder + "/" + QString::fromUtf8(name) + ".ui");
  if (!file.open(QIODevice::ReadOnly)) {
    *status = ENOENT;
    return nullptr;
  }
  QUiLoader loader;
  // Relative paths inside the .ui file resolve against the nib folder.
  loader.setWorkingDirectory(QDir(nib->folder));
  QWidget* widget = loader.load(&file, nullptr);
  *status = widget != nullptr ? noErr : EINVAL;
  return widget;
}

// Close requests and activation of a platform window become its events and focus.
class WindowEvents : public QObject {
 public:
  WindowEvents(WindowRef window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  // Any result but eventNotHandledErr counts as taken, errors included. Deactivation or hiding
  // clears focus only while it is still this window's, so a window that has since taken focus
  // keeps it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Close: {
        Event close(kEventClassWindow, kEventWindowClose);
        WindowRef window = window_;
        close.SetParameter(kEventParamDirectObject, typeWindowRef, sizeof window, &window);
        if (SendEventToEventTarget(&close, window_->target) != eventNotHandledErr) {
          event->ignore();  // a handler took the close; the window stays as it left it
          return true;
        }
        return false;  // the standard close: the window hides
      }
      case QEvent::WindowActivate:
        SetUserFocusTarget(window_->target);
        break;
      case QEvent::WindowDeactivate:
      case QEvent::Hide:
        if (GetUserFocusTarget() == window_->target) SetUserFocusTarget(nullptr);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  WindowRef window_;
};

QWidget* WidgetOf(WindowRef window) { return static_cast<QWidget*>(window->native); }

// A null record or widget is ignored.
void SetVisible(WindowRecord* window, bool shown) {
  if (window != nullptr && window->native != nullptr) WidgetOf(window)->setVisible(shown);
}

// Controls that carry a command send it to their window when clicked.
void ConnectControls(QWidget* root, WindowRef window) {
  // Every descendant button is scanned; those whose command is 0 are skipped. The button is the
  // connection's context, so the connection goes with the button.
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    const uint32_t command = ui::CommandOf(button);
    if (command == 0) continue;
    QObject::connect(button, &QAbstractButton::clicked, button, [window, command] {
      const HICommand record{0, command, {nullptr, 0}};
      ui::SendCommandEvent(kEventCommandProcess, record, window->target);
    });
  }
}

// The menu's items are refreshed before each showing.
void ConnectMenu(QMenu* menu) {
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { UpdateMenuItems(menu); });
  for (QAction* action : menu->actions()) {
    const uint32_t command = ui::CommandOf(action);
    if (command == 0) continue;
    QObject::connect(action, &QAction::triggered, action, [menu, action, command] {
      // The 1-based position is taken at trigger time, with separators counted. For example, the
      // third action gives 3, even after items were inserted earlier.
      const auto index = static_cast<MenuItemIndex>(menu->actions().indexOf(action) + 1);
      const HICommand record{0, command, {menu, index}};
      // The target is read when the action fires, so the command follows the focused window.
      ui::SendCommandEvent(kEventCommandProcess, record, GetUserFocusTarget());
    });
  }
}

}  // namespace

namespace ui {

QMenuBar* ApplicationMenuBar() { return gMenuBar.data(); }

void AttachMenuBar(WindowRef window) {
  // Does nothing without a bar or window, or when the bar already has a parent.
  if (gMenuBar == nullptr || window == nullptr || gMenuBar->parentWidget() != nullptr) return;
  QWidget* widget = WidgetOf(window);
  if (QLayout* layout = widget->layout()) {
    layout->setMenuBar(gMenuBar);
  } else {
    // Without a layout the bar is only reparented, not laid out.
    gMenuBar->setParent(widget);
  }
}

}  // namespace ui

OSStatus CreateNibReferenceAt(const char* folder, IBNibRef* nib) {
  if (folder == nullptr || nib == nullptr) return paramErr;
  // Only the folder's existence is checked; its files are read later.
  if (!QDir(QString::fromUtf8(folder)).exists()) return ENOENT;
  *nib = new NibFile{QString::fromUtf8(folder)};
  return noErr;
}

OSStatus CreateNibReference(const char* name, IBNibRef* nib) {
  if (name == nullptr || nib == nullptr) return paramErr;
  *nib = nullptr;
  return CreateNibReferenceAt(NibFolder(name).c_str(), nib);
}

std::string NibObjectPath(const char* name, const char* object) {
  // For example, ("main", "MenuBar") gives "<Resources>/main.nib/MenuBar.ui". Whether the file
  // exists is not checked.
  return NibFolder(name) + "/" + object + ".ui";
}

void DisposeNibReference(IBNibRef nib) { delete nib; }

OSStatus CreateWindowFromNib(IBNibRef nib, const char* name, WindowRef* window) {
  if (nib == nullptr || name == nullptr || window == nullptr) return paramErr;
  OSStatus status = noErr;
  QWidget* widget = Load(nib, name, &status);
  if (widget == nullptr) return status;
  auto* record = new WindowRecord{CreateEventTarget(GetApplicationEventTarget()), widget,
                                  SetVisible};
  // Stores the record's address on the widget, the link used when a top-level widget is mapped
  // back to its WindowRef.
  widget->setProperty("platformWindow", QVariant::fromValue(reinterpret_cast<quintptr>(record)));
  // The filter is parented to the widget, so it is deleted along with it.
  widget->installEventFilter(new WindowEvents(record, widget));
  ConnectControls(widget, record);
  ui::AttachMenuBar(record);
  *window = record;
  return noErr;
}

void DisposeWindow(WindowRef window) {
  if (window == nullptr) return;
  // Focus is cleared first, so the focus target never names a disposed target.
  if (GetUserFocusTarget() == window->target) SetUserFocusTarget(nullptr);
  DisposeEventTarget(window->target);
  auto* widget = WidgetOf(window);
  // The shared bar is detached so that deleting this widget does not delete it.
  if (gMenuBar != nullptr && gMenuBar->window() == widget) gMenuBar->setParent(nullptr);
  for (QObject* filter : widget->children()) {
    // The filters are removed before the delete, so events sent during destruction do not reach a
    // filter whose target is already disposed.
    if (auto* events = dynamic_cast<WindowEvents*>(filter)) widget->removeEventFilter(events);
  }
  delete widget;
  delete window;
}

void SelectWindow(WindowRef window) {
  if (window == nullptr) return;
  QWidget* widget = WidgetOf(window);
  widget->show();
  widget->raise();
  widget->activateWindow();
  // Focus is set at once rather than left to the WindowActivate event.
  SetUserFocusTarget(window->target);
}

bool IsWindowVisible(WindowRef window) {
  return window != nullptr && WidgetOf(window)->isVisible();
}

OSStatus SetMenuBarFromNib(IBNibRef nib, const char* name) {
  if (nib == nullptr || name == nullptr) return paramErr;
  OSStatus status = noErr;
  QWidget* widget = Load(nib, name, &status);
  if (widget == nullptr) return status;
  // The file's top-level object must be a QMenuBar; anything else is deleted and gives EINVAL.
  auto* bar = qobject_cast<QMenuBar*>(widget);
  if (bar == nullptr) {
    delete widget;
    return EINVAL;
  }
  // The old bar and its menus' connections go. Deleting null does nothing.
  delete gMenuBar.data();
  gMenuBar = bar;
  // Submenus are found too, so each gets connected.
  for (QMenu* menu : bar->findChildren<QMenu*>()) ConnectMenu(menu);
  // Windows made before the menu bar show it too.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (WindowRef window = ui::WindowOfWidget(top)) ui::AttachMenuBar(window);
  }
  return noErr;
}

}  // namespace platform
