// The peak pairs a query sends (analysis/peak_pairs.h). A clip starts anywhere between two of
// the stored track's frames, and where a peak falls among frames moves with that phase: at a
// quarter of a hop off the grid, about a quarter of the stored peaks land a frame away or not
// at all. So the clip is analysed at kQueryPhases phases a fraction of a hop apart, and the
// pairs of every phase are sent, each once: one phase lies within an eighth of a hop of the
// stored grid.
#pragma once

#include <cstddef>
#include <vector>

#include "wire/identify_format.h"

namespace harkwell_query {

constexpr int kQueryPhases = 4;

// The pairs of a clip's samples at 44.1 kHz, in (frame, key) order, frames counted as the
// dense blocks count them (frame i of the clip holds samples 1024(i - 1) .. 1024(i + 1)), only
// frames wholly inside the clip, at most kMaxQueryPairs of them from the clip's start.
std::vector<brek::zomelo::QueryPair> PeakPairsOfClip(const float* samples, size_t count);

}  // namespace harkwell_query
