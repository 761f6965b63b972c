// Threads that run the analysis part of track jobs (tags, checks, fingerprint into a temporary
// record), one track per thread, while the worker thread takes the results in the order it
// started them, to upload and log them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/posix_thread.h"
#include "engine/track_job.h"

namespace brek {
class Trigger;
}

namespace brek::zomelo {

inline constexpr int kMaxAnalysisThreads = 4;

// One analysis per core this process may run on, at most four.
int AnalysisThreadsForThisMachine();

// Start, CanStart, Idle, WaitOldest and ReleaseOldest are for the one thread that owns the pool.
class AnalysisPool {
 public:
  // Makes up to `threads` analysis threads (at most four); their analyses end early once `stop`
  // is raised. With none made, Start analyses on the calling thread.
  AnalysisPool(int threads, Trigger& stop);
  // Lets the threads analyse the tracks still held (raise `stop` first to make that quick) and
  // ends them.
  ~AnalysisPool();
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  int threads() const { return threadCount_; }
  // Whether the pool takes one more track: it holds fewer than three per thread (under way,
  // waiting for a thread, or done and not yet released), so that a thread that ends a track
  // finds the next one waiting while the owner sends the last.
  bool CanStart();
  // Whether the pool holds no track.
  bool Idle();
  // Starts the analysis of the track `trackId` at `path`; both must stay valid until the track
  // is released.
  void Start(const char* path, const uint8_t* trackId);
  // Waits for the oldest track held and hands its analysis, valid until ReleaseOldest.
  TrackAnalysis& WaitOldest();
  // Drops the oldest track's analysis (and its temporary record).
  void ReleaseOldest();

 private:
  // A thread that ends a short track goes on with the next ones while a long one before them
  // holds up the owner, up to this many per thread.
  static constexpr int kHeldPerThread = 3;
  static constexpr int kSlots = kHeldPerThread * kMaxAnalysisThreads;
  struct Job {
    const char* path = nullptr;
    const uint8_t* trackId = nullptr;
    std::optional<TrackAnalysis> analysis;
    bool done = false;
  };
  static void* ThreadMain(void* pool);
  void Analyse(Job& job);

  Trigger& stop_;
  Thread threads_[kMaxAnalysisThreads];
  int threadCount_ = 0;

  // Jobs are numbered in start order; job k lives in slot k % kSlots. Invariant: oldest_ <=
  // next_ <= started_, started_ - oldest_ <= kSlots; jobs before next_ are taken by a thread.
  std::mutex lock_;
  std::condition_variable changed_;
  Job jobs_[kSlots];
  long oldest_ = 0, next_ = 0, started_ = 0;
  bool closing_ = false;
};

}  // namespace brek::zomelo
