// The memory the server holds for its clients, against --max-held-bytes: the bytes of requests
// and messages read and of answers not yet taken (kept by the event loop), and what an
// identification builds while it runs (reserved by the worker doing it, through its budget).
// One client address may hold at most a share of the cap, its connections and its jobs
// together, so that one address cannot take the room the others need. Kept by the loop and the
// workers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/metrics/server_counters.h"

namespace harkwell_server {

// The part of the cap one address may hold: a quarter.
inline constexpr size_t kAddressShareDivisor = 4;

// Who holds bytes: a client address by its limit key (ClientAddress::LimitKey), its share
// bounded unless it is exempt from the per-address limits (loopback, or a connection whose
// PROXY header has yet to name its client).
struct MemoryHolder {
  uint64_t address = 0;
  bool limited = false;
};

class HeldMemory {
 public:
  // With `counters` (null: none), Gauge::kHeldBytes follows the total.
  explicit HeldMemory(size_t cap, ServerCounters* counters = nullptr)
      : cap_(cap), counters_(counters) {}
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;

  size_t cap() const { return cap_; }
  size_t share() const { return cap_ / kAddressShareDivisor; }

  // Counts `bytes` for `holder` whatever the limits: for bytes already read, which the loop
  // weighs with Over() and drops with their connection.
  void Add(const MemoryHolder& holder, size_t bytes);
  // Counts `bytes` for `holder` only if the total stays within the cap and a limited holder's
  // address within its share: false, and nothing counted, otherwise.
  bool TryAdd(const MemoryHolder& holder, size_t bytes);
  // Gives back bytes `holder` counted.
  void Remove(const MemoryHolder& holder, size_t bytes);

  // Whether the total is over the cap, or a limited holder's address over its share.
  bool Over(const MemoryHolder& holder) const;
  size_t total() const;
  // What one address holds (limited holders only).
  size_t Of(uint64_t address) const;

 private:
  void Publish();  // with lock_ held

  const size_t cap_;
  ServerCounters* const counters_;
  mutable std::mutex lock_;
  size_t total_ = 0;
  std::unordered_map<uint64_t, size_t> byAddress_;
};

}  // namespace harkwell_server
