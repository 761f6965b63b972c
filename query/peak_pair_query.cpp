/*
 * Analyses a clip from kQueryPhases start offsets, each a fraction of a hop further in, and merges
 * the peak pairs of every phase into one list. The list is sorted by (frame, key), keeps each pair
 * once and is cut to kMaxQueryPairs. Each phase runs its own BandFrames and PeakPairFinder over a
 * stream that starts `skip` samples into the clip.
 */
#include "query/peak_pair_query.h"

#include <algorithm>
#include <cmath>

#include "analysis/band_frames.h"
#include "analysis/peak_pairs.h"
#include "audio/sample_span_stream.h"

namespace harkwell_query {

using namespace brek::zomelo;

static_assert(kPeakPairKeyCount == kMaxPairKey, "the query carries every key the pairs make");

std::vector<QueryPair> PeakPairsOfClip(const float* samples, size_t count) {
  std::vector<PeakPair> all;
  for (int phase = 0; phase < kQueryPhases; ++phase) {
    // Phases 0..3 skip 0, hop/4, hop/2 and 3·hop/4 samples, using integer division.
    const size_t skip = size_t(phase * kHopSize / kQueryPhases);
    if (skip >= count) break;
    brek::SampleSpanStream stream(samples + skip, count - skip, kAnalysisRate);
    BandFrames frames;
    PeakPairFinder finder(kQueryPeakDensity);
    while (stream.moreData == 1) {
      if (frames.Next(stream) != 0) break;
      const int i = frames.frameIndex();
      // Frame 0 starts before the samples; a frame past their end holds zeros.
      if (i < 1 || skip + size_t(i + 1) * kHopSize > count) continue;
      finder.AddFrame(i, frames.magnitudes(), frames.binCount());
    }
    // Frame i of this phase starts `skip` samples after the clip's frame i: the nearest frame.
    const int shift = 2 * int(skip) >= kHopSize ? 1 : 0;
    for (const PeakPair& pair : finder.Finish()) all.push_back({pair.key, pair.frame + shift});
  }
  std::sort(all.begin(), all.end(), [](const PeakPair& a, const PeakPair& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.key < b.key;
  });
  // The sort places equal pairs side by side, so unique removes pairs found by more than one
  // phase. The cut that follows keeps the earliest frames.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (all.size() > kMaxQueryPairs) all.resize(kMaxQueryPairs);
  std::vector<QueryPair> pairs;
  pairs.reserve(all.size());
  for (const PeakPair& pair : all) pairs.push_back({pair.key, pair.frame});
  return pairs;
}

}  // namespace harkwell_query
