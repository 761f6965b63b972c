#include "analysis/onset_detection.h"

namespace brek::zomelo {

double CountHarmonicRises(const float* mag, int candidates, const float* weights,
                          float* previous) {
  double rises = 0.0;
  for (int k = 0; k < candidates; ++k) {
    double product = 1.0;
    for (int l = 1; l <= 4; ++l) {
      float sum = 0.0f;
      for (int i = 0; i < l; ++i) sum += mag[k * l + i];
      product *= double(sum * weights[l]);
    }
    if (product > 10 * previous[k]) rises += 1.0;
    previous[k] = float(product);
  }
  return rises;
}

bool OnsetDetector::Update(double riseCount, double rate) {
  if (riseCount > peak) peak = riseCount;
  peak = peak - peak / (rate * 0.5 / 1024.0);
  if (riseCount < 0.4 * peak) {
    armed = true;
    return false;
  }
  if (armed && riseCount > peak) {
    armed = false;
    return true;
  }
  return false;
}

}  // namespace brek::zomelo
