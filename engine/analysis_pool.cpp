/*
 * Runs track analyses on a fixed set of threads that share one ring of job slots under one mutex
 * and condition variable. Start fills slot started_ % kSlots and wakes the threads; a thread
 * claims the slot at next_, analyses it unlocked and marks it done. The owner collects results
 * strictly in start order with WaitOldest, and ReleaseOldest frees that slot for reuse.
 */
#include "engine/analysis_pool.h"

#include <sched.h>

#include "engine/trigger.h"

namespace brek::zomelo {

int AnalysisThreadsForThisMachine() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  // Clamps the core count into 1..4: eight usable cores give 4, and a failed affinity query gives
  // 1.
  return count < 1 ? 1 : count > kMaxAnalysisThreads ? kMaxAnalysisThreads : count;
}

AnalysisPool::AnalysisPool(int threads, Trigger& stop) : stop_(stop) {
  if (threads > kMaxAnalysisThreads) threads = kMaxAnalysisThreads;
  // Stops at the first thread that cannot be created, so threadCount_ counts only threads that are
  // running.
  while (threadCount_ < threads && threads_[threadCount_].Create(ThreadMain, this) == 0) {
    ++threadCount_;
  }
}

AnalysisPool::~AnalysisPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  for (int t = 0; t < threadCount_; ++t) threads_[t].Join();
}

bool AnalysisPool::CanStart() {
  std::lock_guard<std::mutex> hold(lock_);
  const long held = started_ - oldest_;
  // Two threads may hold six tracks; with no thread, Start analyses inline, so a new track is
  // taken only when none is held.
  return threadCount_ == 0 ? held == 0 : held < kHeldPerThread * threadCount_;
}

bool AnalysisPool::Idle() {
  std::lock_guard<std::mutex> hold(lock_);
  return started_ == oldest_;
}

void AnalysisPool::Start(const char* path, const uint8_t* trackId) {
  Job* job;
  {
    std::lock_guard<std::mutex> hold(lock_);
    job = &jobs_[started_ % kSlots];
    job->path = path;
    job->trackId = trackId;
    job->done = false;
    ++started_;
    if (threadCount_ > 0) {
      changed_.notify_all();
      return;
    }
    ++next_;  // no thread to take it: this one analyses it now
  }
  Analyse(*job);
}

TrackAnalysis& AnalysisPool::WaitOldest() {
  std::unique_lock<std::mutex> hold(lock_);
  Job& job = jobs_[oldest_ % kSlots];
  changed_.wait(hold, [&] { return job.done; });
  return *job.analysis;
}

void AnalysisPool::ReleaseOldest() {
  std::lock_guard<std::mutex> hold(lock_);
  Job& job = jobs_[oldest_ % kSlots];
  job.analysis.reset();
  job.done = false;
  ++oldest_;
}

void* AnalysisPool::ThreadMain(void* argument) {
  auto& pool = *static_cast<AnalysisPool*>(argument);
  std::unique_lock<std::mutex> hold(pool.lock_);
  for (;;) {
    pool.changed_.wait(hold, [&] { return pool.closing_ || pool.next_ < pool.started_; });
    // Once closing, threads still take jobs until next_ reaches started_, so every started job
    // ends before the destructor's joins return.
    if (pool.next_ == pool.started_) return nullptr;  // closing, nothing left to analyse
    Job& job = pool.jobs_[pool.next_++ % kSlots];
    // The lock is released during the analysis so the owner can start and collect other jobs
    // meanwhile.
    hold.unlock();
    pool.Analyse(job);
    hold.lock();
  }
}

void AnalysisPool::Analyse(Job& job) {
  job.analysis.emplace();
  AnalyzeTrackRecord(job.path, job.trackId, &stop_, *job.analysis);
  {
    std::lock_guard<std::mutex> hold(lock_);
    job.done = true;
  }
  changed_.notify_all();
}

}  // namespace brek::zomelo
