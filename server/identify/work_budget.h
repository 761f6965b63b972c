// How much work one request may do: the CPU time of the thread doing it, and whether whoever
// asked still waits for the answer. Checked between the steps of identification and, every so
// many items, inside its loops; once spent, it stays spent, and the request is given up whole.
#pragma once

#include <atomic>
#include <memory>

namespace harkwell_server {

// The CPU time an identification may take: a few lookups of the largest query the wire allows
// take a fraction of it, so only a query made to gather work meets it.
inline constexpr double kIdentifyCpuSeconds = 0.25;

// The CPU time this thread has used: what a request costs, whatever else the machine does.
double ThreadCpuSeconds();

class WorkBudget {
 public:
  // `cpuSeconds` of this thread's CPU time from now (0 or less: no limit), and a flag another
  // thread sets when the answer is no longer wanted (null: none).
  explicit WorkBudget(double cpuSeconds = 0,
                      std::shared_ptr<const std::atomic<bool>> abandoned = nullptr);

  // False once the time is used up or the request is abandoned.
  bool Allows();
  // Allows() only every `interval`-th call: for the loops, where reading the clock on every
  // item would cost more than the item.
  bool AllowsEvery(unsigned interval) {
    if (spent_) return false;
    if (++calls_ < interval) return true;
    calls_ = 0;
    return Allows();
  }
  bool spent() const { return spent_; }
  // Whether it was spent by the request being abandoned, rather than by its time.
  bool abandoned() const { return abandonedSeen_; }

 private:
  double limit_ = 0;  // thread CPU seconds at which it is spent; 0: none
  std::shared_ptr<const std::atomic<bool>> abandoned_;
  unsigned calls_ = 0;
  bool spent_ = false;
  bool abandonedSeen_ = false;
};

}  // namespace harkwell_server
