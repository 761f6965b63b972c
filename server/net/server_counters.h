// What the server accepted and what it refused, and why: counted by the event loop and the
// workers at once, printed on SIGUSR1 and at exit.
#pragma once

#include <array>
#include <atomic>
#include <string>

namespace harkwell_server {

enum class Counter {
  // accepted
  kLookups,
  kQueries,
  kUploadsStored,
  kDuplicateUploads,  // taken, but the same upload (or track, under policy new) was stored
  kIdentifications,
  // refused
  kMalformedMessages,
  kMalformedRecords,
  kStoreFailures,
  kRefusedHttpRequests,
  kOverConnectionCap,
  kOverRateLimit,
  kOverMemoryCap,
  kTimedOut,
  kCutShort,  // closed by the client before its message was whole
  kBadProxyHeaders,  // --proxy-protocol: a connection without a header, or a malformed one
  kCount
};

class ServerCounters {
 public:
  void Add(Counter counter, long n = 1) {
    counts_[size_t(counter)].fetch_add(n, std::memory_order_relaxed);
  }
  long Get(Counter counter) const {
    return counts_[size_t(counter)].load(std::memory_order_relaxed);
  }

  // Two lines, "harkwell-server: accepted: ..." and "harkwell-server: refused: ...".
  std::string Format() const;

 private:
  std::array<std::atomic<long>, size_t(Counter::kCount)> counts_{};
};

}  // namespace harkwell_server
