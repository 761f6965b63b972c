/*
 * Maps control calls onto Qt widgets found under a window's native widget by their controlID and
 * controlSignature properties; a ControlRef is that widget pointer cast back and forth. Values and
 * text go to whichever of the button, slider, progress bar, label or line edit classes the widget
 * belongs to. Labels with an "elide" property keep their whole text in a property, and an event
 * filter elides them again whenever their size or font changes.
 */
#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVariant>
#include <QWidget>

#include "platform/ui/qt_support.h"

namespace platform {

namespace {

QWidget* WidgetOf(ControlRef control) { return reinterpret_cast<QWidget*>(control); }

// An eliding label keeps its whole text here; the control's text stays the whole text.
constexpr const char* kFullText = "platformFullText";

// The label's "elide" property: "middle" ("/home/u/Mu…/Albums") or "right" ("Fingerprinting
// 12 of 40: Long Ti…"); Qt::ElideNone without one.
Qt::TextElideMode ElideMode(const QLabel* label) {
  const QString mode = label->property("elide").toString();
  if (mode == QStringLiteral("middle")) return Qt::ElideMiddle;
  if (mode == QStringLiteral("right")) return Qt::ElideRight;
  return Qt::ElideNone;
}

// Shortens the stored whole text to the label's contents width, using the mode from its elide
// property.
void Elide(QLabel* label) {
  const QString full = label->property(kFullText).toString();
  label->setText(
      label->fontMetrics().elidedText(full, ElideMode(label), label->contentsRect().width()));
}

class ElideOnResize : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) {
      Elide(static_cast<QLabel*>(watched));
    }
    // Never consumes the event, so the label still handles it normally.
    return false;
  }
};

void SetElidedText(QLabel* label, const QString& text) {
  // The filter is installed only on the first call, when the full-text property is not yet set;
  // the label parents and owns it.
  if (!label->property(kFullText).isValid()) {
    label->installEventFilter(new ElideOnResize(label));
  }
  label->setProperty(kFullText, text);
  label->setToolTip(text);
  Elide(label);
}

}  // namespace

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* control) {
  if (control != nullptr) *control = nullptr;
  if (window == nullptr || window->native == nullptr || id == nullptr || control == nullptr) {
    return paramErr;
  }
  auto* root = static_cast<QWidget*>(window->native);
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    const QVariant number = widget->property("controlID");
    // Both the integer ID and the signature must match; findChildren searches all descendants and
    // the first match wins.
    if (number.isValid() && number.toInt() == id->id && ui::FourCCProperty(widget, "controlSignature") == id->signature) {
      *control = reinterpret_cast<ControlRef>(widget);
      return noErr;
    }
  }
  return errUnknownControl;
}

// Any nonzero value checks a button; widgets of other kinds ignore the call.
void SetControlValue(ControlRef control, int16_t value) {
  QWidget* widget = WidgetOf(control);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setChecked(value != 0);
  else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) slider->setValue(value);
  else if (auto* bar = qobject_cast<QProgressBar*>(widget)) bar->setValue(value);
}

int16_t GetControlValue(ControlRef control) {
  QWidget* widget = WidgetOf(control);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->isChecked() ? 1 : 0;
  if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
    return static_cast<int16_t>(slider->value());
  }
  if (auto* bar = qobject_cast<QProgressBar*>(widget)) return static_cast<int16_t>(bar->value());
  // Widgets of other kinds read as 0.
  return 0;
}

OSStatus SetControlText(ControlRef control, const char* utf8) {
  QWidget* widget = WidgetOf(control);
  if (widget == nullptr || utf8 == nullptr) return paramErr;
  const QString text = QString::fromUtf8(utf8);
  auto* label = qobject_cast<QLabel*>(widget);
  // A label switches to eliding only when it has an elide mode; otherwise it shows the text as
  // given.
  if (label != nullptr && ElideMode(label) != Qt::ElideNone) SetElidedText(label, text);
  else if (label != nullptr) label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(text);
  else if (auto* field = qobject_cast<QLineEdit*>(widget)) field->setText(text);
  else return errUnknownControl;
  return noErr;
}

std::string GetControlText(ControlRef control) {
  QWidget* widget = WidgetOf(control);
  QString text;
  auto* label = qobject_cast<QLabel*>(widget);
  // An eliding label reports its whole text, not the shortened one on screen; other widgets give
  // an empty string.
  if (label != nullptr && label->property(kFullText).isValid()) {
    text = label->property(kFullText).toString();
  } else if (label != nullptr) {
    text = label->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    text = button->text();
  } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    text = field->text();
  }
  return text.toStdString();
}

void SetControlVisibility(ControlRef control, bool visible) {
  if (QWidget* widget = WidgetOf(control)) widget->setVisible(visible);
}

bool IsControlVisible(ControlRef control) {
  QWidget* widget = WidgetOf(control);
  // isHidden reflects the widget's own visibility, so a shown control in a hidden window still
  // counts as visible.
  return widget != nullptr && !widget->isHidden();
}

void ClickControl(ControlRef control) {
  // Clicks as a user would, emitting the button's signals; other widgets ignore it.
  if (auto* button = qobject_cast<QAbstractButton*>(WidgetOf(control))) button->click();
}

}  // namespace platform
