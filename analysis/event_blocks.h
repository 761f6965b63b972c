// The arithmetic of an event's blocks, shared by event detection and the dense query so that
// both give the same vectors to the last bit: a block starts at zero, adds the increment of each
// of its 8 frames rounding to float each time, and is centred when complete.
#pragma once

#include "analysis/frame_features.h"

namespace brek::zomelo {

// What a frame adds to each value of a block it falls in: 0.125 x (its band value less the
// running mean of the last 64 frames, the mean formed in single precision).
inline void BlockIncrement(const double* bands, const float* runningSum, double* increment) {
  for (int k = 0; k < kBandCount; ++k) {
    const float mean = runningSum[k] * -0.015625f;
    increment[k] = 0.125 * (bands[k] + mean);
  }
}

// block[k] = float(block[k] + increment[k]) for the 64 bands.
inline void AddToBlock(const double* increment, float* block) {
  for (int k = 0; k < kBandCount; ++k) block[k] = float(block[k] + increment[k]);
}

// Removes the block's mean: the sum of its values in double from 0.0, times 1/64, taken from
// each value, rounded to float.
inline void CentreBlock(float* block) {
  double sum = 0.0;
  for (int k = 0; k < kBandCount; ++k) sum += block[k];
  const double mean = sum * (1.0 / 64.0);
  for (int k = 0; k < kBandCount; ++k) block[k] = float(block[k] - mean);
}

}  // namespace brek::zomelo
