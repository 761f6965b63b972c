/*
 * Implements the request budget: the constructor fixes a deadline in this thread's CPU time,
 * Allows checks the abandon flag before the deadline and keeps the first cause in spent_, and
 * Reserve and Unreserve move bytes between the shared held-memory count and reserved_, which the
 * destructor hands back.
 */
#include "server/identify/work_budget.h"

#include <time.h>

#include <algorithm>

namespace harkwell_server {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

WorkBudget::WorkBudget(double cpuSeconds, std::shared_ptr<const std::atomic<bool>> abandoned,
                       HeldMemory* memory, MemoryHolder holder)
    : abandoned_(std::move(abandoned)), memory_(memory), holder_(holder) {
  // With cpuSeconds 0.25 and 3.0 seconds already used by the thread, limit_ becomes 3.25; left at
  // 0 it means no deadline.
  if (cpuSeconds > 0) limit_ = ThreadCpuSeconds() + cpuSeconds;
}

WorkBudget::~WorkBudget() {
  Unreserve(reserved_);
}

bool WorkBudget::Allows() {
  if (spent_ != Spent::kNo) return false;
  if (abandoned_ && abandoned_->load(std::memory_order_relaxed)) {
    spent_ = Spent::kAbandoned;
  } else if (limit_ > 0 && ThreadCpuSeconds() >= limit_) {
    spent_ = Spent::kTime;
  }
  return spent_ == Spent::kNo;
}

bool WorkBudget::Reserve(size_t bytes) {
  if (spent_ != Spent::kNo) return false;
  if (memory_ == nullptr || bytes == 0) return true;
  if (!memory_->TryAdd(holder_, bytes)) {
    spent_ = Spent::kMemory;
    return false;
  }
  reserved_ += bytes;
  return true;
}

void WorkBudget::Unreserve(size_t bytes) {
  // Clamped to reserved_ so this budget never removes more from the held memory than it added,
  // which lets the destructor simply pass reserved_.
  bytes = std::min(bytes, reserved_);
  if (memory_ == nullptr || bytes == 0) return;
  memory_->Remove(holder_, bytes);
  reserved_ -= bytes;
}

}  // namespace harkwell_server
