/*
 * Shows a warning message box with an OK button, parented to the window's native widget when there
 * is one, and opened without blocking.
 */
#include "platform/ui/alerts.h"

#include <QMessageBox>

namespace platform {

void ShowStandardAlert(WindowRef parent, const char* text, const char* informativeText) {
  auto* parentWidget = parent != nullptr ? static_cast<QWidget*>(parent->native) : nullptr;
  auto* alert = new QMessageBox(QMessageBox::Warning, QString(), QString::fromUtf8(text),
                                QMessageBox::Ok, parentWidget);
  if (informativeText != nullptr && *informativeText != '\0') {
    alert->setInformativeText(QString::fromUtf8(informativeText));
  }
  // Deletes the box once it closes, since no pointer to it is kept.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->open();  // window-modal on its parent; never blocks the event loop
}

}  // namespace platform
