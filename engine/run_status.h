// What the analysis run tells the world about itself: the engine's status file (toolkit/
// engine_status.h), kept up to date as the run goes on so that the preferences window and
// `harkwell-inspect status` can show the phase, the counts and, at the end, why it stopped.
// Writing never slows or stops the run: a failed write is ignored.
#pragma once

#include <mutex>

#include "toolkit/engine_status.h"

namespace brek::zomelo {

// Why a run stopped, in the words the window shows.
namespace stop_reason {
inline constexpr const char* kByYou = "stopped by you";
inline constexpr const char* kAnotherEngine = "another Harkwell Engine is running";
inline constexpr const char* kCacheUnreadable = "the analysis cache could not be opened";
inline constexpr const char* kCacheUnwritable = "the analysis cache could not be written";
inline constexpr const char* kBadLookupHost = "the lookup host setting is not valid";
inline constexpr const char* kServerUnreachable = "the analysis server could not be reached";
inline constexpr const char* kNoServerNamed = "the web host did not name an analysis server";
inline constexpr const char* kServerNotFound = "the analysis server's name could not be found";
inline constexpr const char* kServerSilent = "the analysis server did not answer";
inline constexpr const char* kUploadFailed =
    "a fingerprint could not be sent to the analysis server";
inline constexpr const char* kTrackFailed = "a track could not be fingerprinted";
}  // namespace stop_reason

// The run's status. The worker thread owns the run's phase, counts and track; the user-activity
// gate, from whichever thread calls it, may lay its waiting phase over the run's phase.
class RunStatus {
 public:
  // Publishes the run's start in `phase` and lets the gate report its pauses.
  explicit RunStatus(EnginePhase phase);
  // Stops listening to the gate.
  ~RunStatus();
  RunStatus(const RunStatus&) = delete;
  RunStatus& operator=(const RunStatus&) = delete;

  void SetPhase(EnginePhase phase);
  void SetFolder(const char* folder);
  // The track being fingerprinted, shown while the phase is fingerprinting.
  void SetTrack(const char* artist, const char* title);
  // Changes the counts; published at most a few times a second.
  template <typename Change>
  void Count(Change change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(status_.counts);
    PublishLocked();
  }
  void Done();
  void Stopped(const char* reason);

 private:
  static void GatePausing(void* self, bool pausing);
  void PublishLocked();

  std::mutex lock_;
  EngineStatus status_;
  EnginePhase phase_;        // the run's own phase
  bool userActive_ = false;  // the gate pauses: the file says waiting
  EngineStatusPublisher publisher_;
};

// Publishes, for a run that ends before it began, that it stopped and why.
void PublishStoppedAtStart(const char* reason);

// Whether the status file belongs to an engine that is still alive: a second engine that finds
// the cache locked leaves such a file alone.
bool StatusBelongsToALiveEngine();

}  // namespace brek::zomelo
