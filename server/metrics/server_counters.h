// What the server accepted and what it refused, and why; what it holds now; how long requests
// took. Kept by the event loop and the workers at once; printed on SIGUSR1 and at exit, and
// served as Prometheus metrics (prometheus_text.h).
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "server/metrics/latency_histogram.h"

namespace harkwell_server {

enum class Counter {
  // accepted
  kLookups,
  kQueries,
  kUploadsStored,
  kDuplicateUploads,  // taken, but the same upload (or track, under policy new) was stored
  kIdentificationsAnswered,  // with one match or more
  kIdentificationsEmpty,     // with no match
  // refused
  kMalformedMessages,
  kMalformedRecords,
  kQueryStoreFailures,
  kUploadStoreFailures,
  kIdentifyStoreFailures,
  kBadIdentifyRequests,  // POST /identify with a body it cannot read, or another method
  kIdentifyOverBudget,   // given up: over its CPU time, or out of memory
  kIdentifyOverMemory,   // given up: no room for its memory under the cap or its address's share
  kRefusedHttpRequests,  // any other: unreadable, too long, of an unknown target or method
  kOverConnectionCap,
  kOverRateLimit,
  kOverMemoryCap,
  kTimedOut,
  kCutShort,  // closed by the client before its message was whole
  kBadProxyHeaders,  // --proxy-protocol: a connection without a header, or a malformed one
  kOverAddressLimit,  // beyond its address's share of connections or identifications
  kCount
};

// Levels, set by whoever changes them.
enum class Gauge {
  kOpenConnections,
  kHeldBytes,   // counted against --max-held-bytes
  kQueuedJobs,  // whole requests and messages waiting for a worker
  kBusyWorkers,
  kWorkers,
  kCount
};

// The kinds of request whose time is measured: from the moment the request or message is whole
// until its answer is ready (an upload: until its batch is committed).
enum class RequestKind { kLookup, kQuery, kUpload, kIdentify, kCount };

class ServerCounters {
 public:
  void Add(Counter counter, long n = 1) {
    counts_[size_t(counter)].fetch_add(n, std::memory_order_relaxed);
  }
  long Get(Counter counter) const {
    return counts_[size_t(counter)].load(std::memory_order_relaxed);
  }
  void Set(Gauge gauge, long value) {
    gauges_[size_t(gauge)].store(value, std::memory_order_relaxed);
  }
  void Add(Gauge gauge, long delta) {
    gauges_[size_t(gauge)].fetch_add(delta, std::memory_order_relaxed);
  }
  long Get(Gauge gauge) const { return gauges_[size_t(gauge)].load(std::memory_order_relaxed); }
  void Observe(RequestKind kind, double seconds) { latency_[size_t(kind)].Observe(seconds); }
  LatencySnapshot Latency(RequestKind kind) const { return latency_[size_t(kind)].Snapshot(); }

  // Two lines, "harkwell-server: accepted: ..." and "harkwell-server: refused: ...".
  std::string Format() const;

 private:
  std::array<std::atomic<long>, size_t(Counter::kCount)> counts_{};
  std::array<std::atomic<long>, size_t(Gauge::kCount)> gauges_{};
  std::array<LatencyHistogram, size_t(RequestKind::kCount)> latency_;
};

}  // namespace harkwell_server
