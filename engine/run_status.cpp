/*
 * Keeps the engine status file current for one run: each setter changes the shared EngineStatus
 * under lock_ and republishes it whole through PublishLocked. The user-activity gate reports
 * pauses through GatePausing, which only flips userActive_, so the waiting phase lies over the
 * run's own phase_ without replacing it. Done and Stopped detach the gate before their final
 * publish.
 */
#include "engine/run_status.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "engine/user_activity.h"

namespace brek::zomelo {

namespace {

// snprintf with "%s" truncates to size - 1 bytes and always terminates the field; a null text
// becomes empty.
void Copy(char* field, size_t size, const char* text) {
  snprintf(field, size, "%s", text != nullptr ? text : "");
}

}  // namespace

RunStatus::RunStatus(EnginePhase phase) : phase_(phase) {
  status_.started = int64_t(time(nullptr));
  status_.phase = phase;
  publisher_.Publish(status_);
  // The destructor clears this listener again, since GatePausing dereferences `self`.
  SetUserActivityListener(GatePausing, this);
}

RunStatus::~RunStatus() {
  SetUserActivityListener(nullptr, nullptr);
}

void RunStatus::SetPhase(EnginePhase phase) {
  std::lock_guard<std::mutex> hold(lock_);
  phase_ = phase;
  // Leaving fingerprinting blanks artist and title, so the file never shows a stale track.
  if (phase != EnginePhase::kFingerprinting) status_.artist[0] = status_.title[0] = '\0';
  PublishLocked();
}

void RunStatus::SetFolder(const char* folder) {
  std::lock_guard<std::mutex> hold(lock_);
  Copy(status_.folder, sizeof status_.folder, folder);
  PublishLocked();
}

void RunStatus::SetTrack(const char* artist, const char* title) {
  std::lock_guard<std::mutex> hold(lock_);
  Copy(status_.artist, sizeof status_.artist, artist);
  Copy(status_.title, sizeof status_.title, title);
  PublishLocked();
}

void RunStatus::Done() {
  // The gate's pauses no longer matter: the run is over.
  SetUserActivityListener(nullptr, nullptr);
  std::lock_guard<std::mutex> hold(lock_);
  userActive_ = false;
  phase_ = EnginePhase::kDone;
  PublishLocked();
}

void RunStatus::Stopped(const char* reason) {
  SetUserActivityListener(nullptr, nullptr);
  std::lock_guard<std::mutex> hold(lock_);
  userActive_ = false;
  phase_ = EnginePhase::kStopped;
  Copy(status_.reason, sizeof status_.reason, reason);
  PublishLocked();
}

void RunStatus::GatePausing(void* self, bool pausing) {
  auto* status = static_cast<RunStatus*>(self);
  std::lock_guard<std::mutex> hold(status->lock_);
  status->userActive_ = pausing;
  status->PublishLocked();
}

void RunStatus::PublishLocked() {
  // Example: with phase_ fingerprinting, a pause publishes waiting; when the pause ends,
  // fingerprinting comes back because phase_ was never overwritten. A reason is kept only in the
  // stopped phase.
  status_.phase = userActive_ ? EnginePhase::kWaiting : phase_;
  if (status_.phase != EnginePhase::kStopped) status_.reason[0] = '\0';
  publisher_.Publish(status_);  // a failed write is ignored: the run goes on
}

void PublishStoppedAtStart(const char* reason) {
  EngineStatus status;
  status.phase = EnginePhase::kStopped;
  status.started = int64_t(time(nullptr));
  Copy(status.reason, sizeof status.reason, reason);
  EngineStatusPublisher().Publish(status);
}

bool StatusBelongsToALiveEngine() {
  EngineStatus status;
  if (ReadEngineStatus(&status) != 0 || status.pid <= 0 || status.pid == getpid()) return false;
  // Signal 0 only probes that the pid exists; EPERM means it exists but belongs to another user.
  return kill(status.pid, 0) == 0 || errno == EPERM;
}

}  // namespace brek::zomelo
