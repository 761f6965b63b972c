#include "analysis/band_history.h"

namespace brek::zomelo {

void BandHistory::Add(const double* bands) {
  float* oldest = ring_[next_];
  for (int k = 0; k < kBandCount; ++k) {
    runningSum_[k] = float(runningSum_[k] + (bands[k] - oldest[k]));
    oldest[k] = float(bands[k]);
  }
  next_ = (next_ + 1) % kFrames;
}

}  // namespace brek::zomelo
