// The onset detector: how many candidate pitches' harmonic products rose tenfold in a frame,
// and the decaying-peak decision that opens an event.
#pragma once

namespace brek::zomelo {

// The rise count of one frame: for each candidate k < `candidates`, the harmonic product
// P_k = prod over l = 1..4 of float(sum of mag[k*l .. k*l + l - 1]) x weights[l], each inner
// sum and its weighting in float, the product in double from 1.0; counts the k with
// P_k > 10 x previous[k], then stores float(P_k) in previous[k]. `mag` holds at least
// 4 x candidates magnitudes.
double CountHarmonicRises(const float* mag, int candidates, const float* weights, float* previous);

// The onset decision of one frame from its rise count; `peak` decays by 1 / (rate / 2048) of
// itself per frame.
struct OnsetDetector {
  double peak = 0.0;
  bool armed = false;
  // True when an event opens at this frame.
  bool Update(double riseCount, double rate);
};

}  // namespace brek::zomelo
