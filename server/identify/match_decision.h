// Which of the scored tracks are convincing answers. A wrong answer is worse than none, so a
// track is answered only when its score is well above what unrelated music reaches and clearly
// above every track not answered: the answer is the best track, with those that score nearly
// as well (the same recording stored under other track IDs; at most kMaxMatches in all), when
// a gap follows them and each scores at least MinimumScore.
//
// Calibrated with bench/identify on 1,350 clips of music never indexed, under nine conditions
// (noise, band limits, re-encoding): the least score that let at most 3 of them through while
// answering the most clips of indexed music. Music that scores alike against several tracks
// is ruled out by the gap.
#pragma once

#include <cstddef>
#include <vector>

namespace harkwell_server {

constexpr size_t kMaxMatches = 5;
// The gap: the last answered track scores at least this many times the next one.
constexpr double kGapRatio = 1.5;
// Tracks answered beside the best score at least this share of its score.
constexpr double kSameRecordingShare = 0.8;

// The least score an answer needs for a query of `queryEvents` events.
double MinimumScore(size_t queryEvents);

// How many of `scores` (one per track, best first) are answered: 0 .. kMaxMatches.
size_t ConvincingCount(const std::vector<double>& scores, size_t queryEvents);

}  // namespace harkwell_server
