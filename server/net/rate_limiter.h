// A per-address rate limit on connections (each carries one query, upload or HTTP request): a
// token bucket per client address that fills at `rate` a second up to `burst`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace harkwell_server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `rate` 0 lets everything through.
  RateLimiter(double rate, double burst) : rate_(rate), burst_(burst) {}

  // Whether a connection from the client of `key` (ClientAddress::LimitKey) may go on at
  // `now`; one that may takes a token.
  bool Allow(uint64_t key, Clock::time_point now);

  // Addresses with a bucket that is not full; the rest are forgotten from time to time.
  size_t tracked() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  // Forgets every bucket that has filled up again: such an address is as good as new.
  void Prune(Clock::time_point now);

  double rate_;
  double burst_;
  std::unordered_map<uint64_t, Bucket> buckets_;
  Clock::time_point lastPrune_{};
};

}  // namespace harkwell_server
