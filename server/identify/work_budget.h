// How much work one request may do: the CPU time of the thread doing it, the memory it may
// build (reserved against the server's held bytes, within its address's share), and whether
// whoever asked still waits for the answer. Checked between the steps of identification and,
// every so many items, inside its loops; once spent, it stays spent, and the request is given
// up whole. What it reserved is given back when it ends, whatever the outcome.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "server/net/held_memory.h"

namespace harkwell_server {

// The CPU time an identification may take: a few lookups of the largest query the wire allows
// take a fraction of it, so only a query made to gather work meets it.
inline constexpr double kIdentifyCpuSeconds = 0.25;

// The CPU time this thread has used: what a request costs, whatever else the machine does.
double ThreadCpuSeconds();

class WorkBudget {
 public:
  // What spent the budget.
  enum class Spent { kNo, kTime, kAbandoned, kMemory };

  // `cpuSeconds` of this thread's CPU time from now (0 or less: no limit), a flag another
  // thread sets when the answer is no longer wanted (null: none), and the held bytes the
  // request's memory counts against, as `holder`'s (null: not counted).
  explicit WorkBudget(double cpuSeconds = 0,
                      std::shared_ptr<const std::atomic<bool>> abandoned = nullptr,
                      HeldMemory* memory = nullptr, MemoryHolder holder = {});
  ~WorkBudget();  // gives back what is reserved
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // False once the time is used up, the request is abandoned or its memory was refused.
  bool Allows();
  // Allows() only every `interval`-th call: for the loops, where reading the clock on every
  // item would cost more than the item.
  bool AllowsEvery(unsigned interval) {
    if (spent_ != Spent::kNo) return false;
    if (++calls_ < interval) return true;
    calls_ = 0;
    return Allows();
  }
  // Reserves `bytes` more before the request builds them: false, and the budget spent, when
  // the cap or the address's share has no room for them (or it was spent already).
  bool Reserve(size_t bytes);
  // Gives back `bytes` of what was reserved, once the request no longer holds them.
  void Unreserve(size_t bytes);

  bool spent() const { return spent_ != Spent::kNo; }
  Spent spentBy() const { return spent_; }
  // Whether it was spent by the request being abandoned, rather than by its time.
  bool abandoned() const { return spent_ == Spent::kAbandoned; }
  size_t reserved() const { return reserved_; }

 private:
  double limit_ = 0;  // thread CPU seconds at which it is spent; 0: none
  std::shared_ptr<const std::atomic<bool>> abandoned_;
  HeldMemory* memory_;
  MemoryHolder holder_;
  size_t reserved_ = 0;
  unsigned calls_ = 0;
  Spent spent_ = Spent::kNo;
};

// One step's part of a request's reserved memory, sized to the buffers the step is about to
// hold and given back when the step ends. Without a budget, it counts nothing and allows all.
class MemoryHold {
 public:
  explicit MemoryHold(WorkBudget* budget) : budget_(budget) {}
  ~MemoryHold() { Resize(0); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;

  // Makes the step's part `bytes`: false when more was refused (the budget is then spent).
  bool Resize(size_t bytes) {
    if (budget_ == nullptr) return true;
    if (bytes > held_) {
      if (!budget_->Reserve(bytes - held_)) return false;
    } else {
      budget_->Unreserve(held_ - bytes);
    }
    held_ = bytes;
    return true;
  }

 private:
  WorkBudget* budget_;
  size_t held_ = 0;
};

}  // namespace harkwell_server
