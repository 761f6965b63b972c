/*
 * Keeps one token bucket per rate-limit key and decides, one connection at a time, whether that
 * key may go on. Allow refills a key's bucket for the time since its last use, then takes one
 * token. From time to time it calls Prune, which drops every bucket that would now be full. A key
 * seen for the first time starts with a full bucket, so dropping full buckets does not change any
 * later answer.
 */
#include "server/net/rate_limiter.h"

#include <algorithm>

namespace harkwell_server {

namespace {

// How often full buckets are forgotten; with more addresses than kPruneAbove, every second.
constexpr auto kPruneEvery = std::chrono::seconds(10);
constexpr auto kPruneOftenEvery = std::chrono::seconds(1);
constexpr size_t kPruneAbove = 65536;

}  // namespace

bool RateLimiter::Allow(uint64_t key, Clock::time_point now) {
  // With rate 0 or less, no buckets are made and every call passes.
  if (rate_ <= 0) return true;
  // lastPrune_ starts at the clock's epoch, so the first call prunes an empty map. Above 65536
  // tracked keys, pruning runs every second instead of every ten.
  if (now - lastPrune_ >= (buckets_.size() > kPruneAbove ? kPruneOftenEvery : kPruneEvery)) {
    Prune(now);
  }
  // A new key starts at burst and pays at once: with burst 100, its first connection leaves 99
  // tokens.
  auto [it, added] = buckets_.try_emplace(key, Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!added) {
    const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
    // The refill is capped at burst. At rate 50, a bucket at 0 tokens holds 25 half a second
    // later.
    bucket.tokens = std::min(burst_, bucket.tokens + seconds * rate_);
    bucket.updated = now;
  }
  // Under one token the call is refused and takes nothing. The refill time is still recorded
  // above, so no credit is lost.
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

// Called from Allow before the key is looked up, so pruning never erases the bucket that Allow is
// about to use.
void RateLimiter::Prune(Clock::time_point now) {
  lastPrune_ = now;
  std::erase_if(buckets_, [&](const auto& entry) {
    const double seconds = std::chrono::duration<double>(now - entry.second.updated).count();
    // The test uses the same refill a call at `now` would apply. A bucket that would reach burst
    // is dropped, because a new bucket would start with the same count.
    return entry.second.tokens + seconds * rate_ >= burst_;
  });
}

}  // namespace harkwell_server
