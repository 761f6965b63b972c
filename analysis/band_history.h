// The 64-frame running sum of the band values, kept incrementally in a ring of the last 64
// frames' values (frames before the start count as 0).
#pragma once

#include "analysis/frame_features.h"

namespace brek::zomelo {

class BandHistory {
 public:
  static constexpr int kFrames = 64;

  // Adds one frame's unrounded band values, dropping the oldest frame's: each running sum
  // becomes float(sum + (v - oldest)), and the ring keeps float(v).
  void Add(const double* bands);
  // As if each of the last 64 frames had held `bands`.
  void Fill(const double* bands);
  const float* runningSum() const { return runningSum_; }

 private:
  float ring_[kFrames][kBandCount] = {};
  float runningSum_[kBandCount] = {};
  int next_ = 0;
};

}  // namespace brek::zomelo
