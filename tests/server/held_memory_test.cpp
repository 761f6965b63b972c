#include "server/net/held_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "server/identify/work_budget.h"

namespace harkwell_server {
namespace {

constexpr uint64_t kA = 1, kB = 2;
constexpr MemoryHolder kOfA{kA, true}, kOfB{kB, true}, kExempt{kA, false};

// A cap of 1000 bytes: an address may hold 250 of them.
TEST(HeldMemory, TakesWhatFitsTheCapAndTheAddressShareAndNothingElse) {
  const struct {
    size_t heldByA, heldByB, heldExempt;  // before
    MemoryHolder holder;
    size_t bytes;
    bool taken;
  } cases[] = {
      {0, 0, 0, kOfA, 250, true},       // a whole share
      {0, 0, 0, kOfA, 251, false},      // more than a share
      {0, 0, 0, kExempt, 251, true},    // exempt addresses are bound by the cap alone
      {0, 0, 0, kExempt, 1001, false},  // ... and the cap binds them
      {200, 0, 0, kOfA, 50, true},      // the rest of A's share
      {200, 0, 0, kOfA, 51, false},
      {250, 0, 0, kOfB, 250, true},   // A's share taken takes nothing of B's
      {0, 0, 800, kOfB, 250, false},  // room in B's share, not under the cap
      {0, 0, 800, kOfB, 200, true},
      {300, 0, 0, kOfA, 1, false},       // A over its share already (bytes read)
      {0, 0, 0, kOfA, SIZE_MAX, false},  // no wrap-around
      {0, 0, 999, kExempt, SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    HeldMemory memory(1000);
    ASSERT_EQ(memory.share(), 250u);
    memory.Add(kOfA, c.heldByA);
    memory.Add(kOfB, c.heldByB);
    memory.Add(kExempt, c.heldExempt);
    const size_t before = memory.total();
    const size_t ofBefore = memory.Of(c.holder.address);
    const bool taken = memory.TryAdd(c.holder, c.bytes);
    EXPECT_EQ(taken, c.taken) << c.heldByA << " " << c.heldByB << " " << c.heldExempt << " "
                              << c.bytes;
    EXPECT_EQ(memory.total(), before + (taken ? c.bytes : 0));
    EXPECT_EQ(memory.Of(c.holder.address), ofBefore + (taken && c.holder.limited ? c.bytes : 0));
  }
}

TEST(HeldMemory, BytesReadAreWeighedAfterwardsAndGivenBack) {
  ServerCounters counters;
  HeldMemory memory(1000, &counters);
  memory.Add(kOfA, 240);
  memory.Add(kExempt, 600);
  EXPECT_FALSE(memory.Over(kOfA));
  memory.Add(kOfA, 20);  // A beyond its share: only A is over
  EXPECT_TRUE(memory.Over(kOfA));
  EXPECT_FALSE(memory.Over(kOfB));
  EXPECT_FALSE(memory.Over(kExempt));
  memory.Add(kExempt, 200);  // the total beyond the cap: everyone is
  EXPECT_TRUE(memory.Over(kOfB));
  EXPECT_TRUE(memory.Over(kExempt));
  EXPECT_EQ(counters.Get(Gauge::kHeldBytes), 1060);
  memory.Remove(kOfA, 260);
  memory.Remove(kExempt, 800);
  EXPECT_EQ(memory.total(), 0u);
  EXPECT_EQ(memory.Of(kA), 0u);
  EXPECT_EQ(counters.Get(Gauge::kHeldBytes), 0);
}

TEST(WorkBudget, MemoryRefusedSpendsTheBudgetAndAllIsGivenBackAtItsEnd) {
  HeldMemory memory(1000);
  memory.Add(kOfA, 100);  // a connection of A's
  {
    WorkBudget budget(0, nullptr, &memory, kOfA);
    {
      MemoryHold postings(&budget);
      EXPECT_TRUE(postings.Resize(100));
      EXPECT_TRUE(postings.Resize(40));  // shrinks
      EXPECT_EQ(memory.Of(kA), 140u);
      MemoryHold hits(&budget);
      EXPECT_TRUE(hits.Resize(110));
      EXPECT_EQ(memory.Of(kA), 250u);
      EXPECT_FALSE(hits.Resize(111));  // one byte past A's share
      EXPECT_EQ(memory.Of(kA), 250u);
    }
    EXPECT_EQ(memory.Of(kA), 100u);  // each step gives back its part
    EXPECT_TRUE(budget.spent());
    EXPECT_EQ(budget.spentBy(), WorkBudget::Spent::kMemory);
    EXPECT_FALSE(budget.abandoned());
    EXPECT_FALSE(budget.Allows());
    EXPECT_FALSE(budget.Reserve(1));  // spent stays spent
    // Another address is untouched by A's refusal.
    WorkBudget other(0, nullptr, &memory, kOfB);
    EXPECT_TRUE(other.Reserve(250));
  }
  EXPECT_EQ(memory.total(), 100u);  // what the budgets held went back with them
  // Reserved directly and not given back by a step: the budget's end gives it back.
  {
    WorkBudget budget(0, nullptr, &memory, kOfA);
    EXPECT_TRUE(budget.Reserve(150));
    EXPECT_EQ(budget.reserved(), 150u);
  }
  EXPECT_EQ(memory.total(), 100u);
  // Without held bytes to count against, a budget reserves anything.
  WorkBudget uncounted;
  EXPECT_TRUE(uncounted.Reserve(SIZE_MAX));
  MemoryHold none(nullptr);
  EXPECT_TRUE(none.Resize(SIZE_MAX));
}

}  // namespace
}  // namespace harkwell_server
