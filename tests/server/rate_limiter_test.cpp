/*
 * Checks RateLimiter, which keeps a token bucket for each address. Each bucket refills at the
 * first constructor argument per second, up to the second, and each allowed Allow call spends one
 * token. Times are passed in, so no real clock is involved. Buckets that have filled up again are
 * dropped, and a rate of zero keeps none.
 */
#include "server/net/rate_limiter.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

using std::chrono::milliseconds;

TEST(RateLimiter, EachAddressHasItsBurstThenItsRate) {
  RateLimiter limiter(2, 3);  // two a second, three at once
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  const uint32_t a = 0x0100000a, b = 0x0200000a;
  struct Step {
    uint32_t address;
    milliseconds at;
    bool allowed;
  } steps[] = {
      {a, milliseconds(0), true},    {a, milliseconds(0), true},   {a, milliseconds(0), true},
      {a, milliseconds(0), false},   // the burst is spent
      {b, milliseconds(0), true},    // another address has its own
      {a, milliseconds(400), false}, // 0.8 of a token
      {a, milliseconds(500), true},  // one token after half a second
      {a, milliseconds(500), false},
      {a, milliseconds(10500), true}, {a, milliseconds(10500), true},
      {a, milliseconds(10500), true}, {a, milliseconds(10500), false},  // full again, not more
  };
  int n = 0;
  for (const Step& step : steps) {
    // At 400 ms, 2 × 0.4 = 0.8 tokens, so the call is refused; at 500 ms there is one. Ten seconds
    // later 20 tokens would have come, but the bucket holds only 3.
    EXPECT_EQ(limiter.Allow(step.address, t0 + step.at), step.allowed) << "step " << n++;
  }
}

TEST(RateLimiter, ForgetsAddressesWhoseBucketsFilledAgain) {
  RateLimiter limiter(1, 2);
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (uint32_t address = 1; address <= 100; ++address) limiter.Allow(address, t0);
  EXPECT_EQ(limiter.tracked(), 100u);
  // Eleven seconds at one token a second refills every two-token bucket, so this call forgets the
  // other 100 addresses.
  limiter.Allow(1000, t0 + std::chrono::seconds(11));
  EXPECT_EQ(limiter.tracked(), 1u);
}

TEST(RateLimiter, ARateOfZeroLetsEverythingThrough) {
  RateLimiter limiter(0, 1);
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.Allow(7, t0));
  // With a rate of zero, no bucket is ever made.
  EXPECT_EQ(limiter.tracked(), 0u);
}

}  // namespace
}  // namespace harkwell_server
