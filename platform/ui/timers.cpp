/*
 * Event-loop timers built on QTimer. Each starts single-shot at the delay. On its first timeout it
 * switches to repeating at the interval when one was given, then calls fire.
 */
#include "platform/ui/timers.h"

#include <QTimer>

namespace platform {

struct EventLoopTimer {
  QTimer* timer;
};

OSStatus InstallEventLoopTimer(double delaySeconds, double intervalSeconds,
                               EventLoopTimerProcPtr fire, void* userData,
                               EventLoopTimerRef* out) {
  if (fire == nullptr || out == nullptr || delaySeconds < 0 || intervalSeconds < 0) {
    return paramErr;
  }
  auto* record = new EventLoopTimer{new QTimer};
  QTimer* timer = record->timer;
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(true);
  // Truncated to whole milliseconds: 0.0015 s gives 1 ms.
  timer->setInterval(static_cast<int>(delaySeconds * 1000));
  const int interval = static_cast<int>(intervalSeconds * 1000);
  QObject::connect(timer, &QTimer::timeout, timer, [record, timer, fire, userData, interval] {
    // With interval 0 the timer stays single-shot and idle until removed.
    if (interval > 0 && timer->isSingleShot()) {
      timer->setSingleShot(false);
      timer->start(interval);
    }
    fire(record, userData);
  });
  timer->start();
  *out = record;
  return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef record) {
  if (record == nullptr) return paramErr;
  record->timer->stop();
  record->timer->deleteLater();  // it may be the one whose signal is being delivered
  // The record is freed at once; only the QTimer waits for the event loop.
  delete record;
  return noErr;
}

}  // namespace platform
