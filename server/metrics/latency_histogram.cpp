#include "server/metrics/latency_histogram.h"

#include <algorithm>

namespace harkwell_server {

void LatencyHistogram::Observe(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // a NaN too
  // A bucket holds what is at most its bound, as Prometheus' "le" says.
  const size_t bucket = size_t(std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(),
                                                seconds) -
                               kLatencyBounds.begin());
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  // One absurd duration is cut to 584 years rather than overflow the conversion.
  sumNanoseconds_.fetch_add(uint64_t(std::min(seconds * 1e9, 1.8e19)),
                            std::memory_order_relaxed);
}

LatencySnapshot LatencyHistogram::Snapshot() const {
  LatencySnapshot snapshot;
  uint64_t total = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    total += counts_[i].load(std::memory_order_relaxed);
    if (i < kLatencyBounds.size()) snapshot.cumulative[i] = total;
  }
  snapshot.count = total;
  snapshot.sumSeconds = double(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
  return snapshot;
}

}  // namespace harkwell_server
