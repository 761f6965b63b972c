#include "server/identify/work_budget.h"

#include <time.h>

namespace harkwell_server {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

WorkBudget::WorkBudget(double cpuSeconds, std::shared_ptr<const std::atomic<bool>> abandoned)
    : abandoned_(std::move(abandoned)) {
  if (cpuSeconds > 0) limit_ = ThreadCpuSeconds() + cpuSeconds;
}

bool WorkBudget::Allows() {
  if (spent_) return false;
  if (abandoned_ && abandoned_->load(std::memory_order_relaxed)) {
    spent_ = abandonedSeen_ = true;
  } else if (limit_ > 0 && ThreadCpuSeconds() >= limit_) {
    spent_ = true;
  }
  return !spent_;
}

}  // namespace harkwell_server
