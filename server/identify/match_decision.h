// Which of the scored tracks are answered. A wrong answer is worse than none, so a track is
// answered only when its alignment is significant: unlikely by chance (alignment_evidence.h)
// even after allowing for every (upload, offset) the votes tried. Every significant track is
// answered, best first, at most kMaxMatches: one recording stored under several track IDs (an
// album, a best-of, a remaster) scores alike under each, and all of them are answered together.
//
// Confirmed records come first (record_store.h): a track's alignment on an unconfirmed upload
// (match.confirmed false, its tags one source's word) is answered only when no confirmed
// answer is as significant, none is the same track ID, and none is the same recording. So one
// source's record cannot put its name on music that a confirmed record names, nor outrank it.
//
// The least significance and the confidence were calibrated with bench/identify on never-indexed
// music (its wrong answers) and on clips of indexed music (its right ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/identify_format.h"

namespace harkwell_server {

using brek::zomelo::Match;

constexpr size_t kMaxMatches = 5;
// The least significance an answer needs, after allowing for the hypotheses tried. Of 1,000
// never-indexed 10 s clips (bench/identify), the best wrong tracks scored 3.92, 3.52 and 3.08.
constexpr double kMinSignificance = 3.6;
// How far the significance overstates the evidence: music is not the independent chances the
// combination assumes (pieces of one composer share motifs and sounds). Measured on the same
// bench, about 60% of the answers scoring 3 to 4 were right and 94% of those scoring 4 to 4.5.
constexpr double kSignificanceExcess = 3.3;
// Two answers are one recording when this share of the matched events of the one with fewer
// lie where the other's do.
constexpr double kSameRecordingShare = 0.5;

struct ScoredTrack {
  Match match;
  double significance;                 // before allowing for the hypotheses
  std::vector<int32_t> matchedFrames;  // where in the query its matched events lie
};

// The significance of two independent tests of one hypothesis together (Fisher's method), from
// theirs (each -log10 of its chance, 0 or more).
double CombinedSignificance(double a, double b);

// The probability that an answer of this significance (after the hypotheses) is right.
double Confidence(double significance);

// The answers among `tracks` (one per track ID and confirmation), best first, from a query
// whose votes tried `hypotheses` (upload, offset) pairs.
std::vector<Match> DecideMatches(std::vector<ScoredTrack> tracks, size_t hypotheses);

}  // namespace harkwell_server
