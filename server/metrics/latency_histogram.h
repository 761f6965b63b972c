// How long requests of one kind took, in fixed buckets, recorded by one thread and read by
// another without a lock: the shape of a Prometheus histogram.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace harkwell_server {

// The upper bounds of the buckets, in seconds: a lookup takes tens of microseconds, an
// identification milliseconds, an upload's batch commit up to seconds on a busy disk.
inline constexpr std::array<double, 14> kLatencyBounds = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
    0.025,  0.05,    0.1,    0.25,  0.5,    1,     2.5};

struct LatencySnapshot {
  // cumulative[i]: observations of at most kLatencyBounds[i] seconds.
  std::array<uint64_t, kLatencyBounds.size()> cumulative{};
  uint64_t count = 0;
  double sumSeconds = 0;
};

class LatencyHistogram {
 public:
  void Observe(double seconds);
  // Taken while Observe may run: each field is sound, the count may be a moment ahead of a
  // bucket.
  LatencySnapshot Snapshot() const;

 private:
  // Per bucket, not cumulative; the last is beyond every bound.
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> counts_{};
  std::atomic<uint64_t> sumNanoseconds_{0};
};

}  // namespace harkwell_server
