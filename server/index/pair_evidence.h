// Identification by the peak pairs of imported audio (analysis/peak_pairs.h). A query pair and
// a stored pair with one key are a hit at offset = stored frame - query frame. A clip of the
// stored track gives many hits at one offset (within a frame either side: the clip starts
// between two of the track's frames); unrelated music gives hits spread over every offset. So
// each upload's best window of three offsets is weighed against the upload's own rate of hits
// per offset: the chance that a Poisson count of that rate reaches what the window holds.
// Measuring the rate on the upload's hits allows for keys common in the track or in the clip
// (a held chord, a steady beat), which raise the hits everywhere, not at one offset.
//
// A window counts distinct query pairs and distinct stored pairs and takes the fewer: a stored
// pair met by two neighbouring query pairs (the clip's analysis at several phases), or a query
// pair meeting a stored pair held over two frames, counts once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/identify/work_budget.h"
#include "server/store/record_store.h"
#include "wire/identify_format.h"

namespace harkwell_server {

// How far the chance model overstates the evidence of peak pairs: music is not the independent
// meetings it assumes (pieces in one key and tempo meet on the beat, their notes' partials on
// the same bins). Subtracted from a match's significance before the decision. Set on
// bench/identify's 1,000 never-indexed clips: above it, 8 of them are answered, all clips of
// two tracks that share whole passages with indexed ones.
constexpr double kPairChanceExcess = 6.4;

// Hits made at most for one query (12 bytes each): beyond, the rest of the postings are left
// out. A 10 s clip makes about 75,000 on the bench's 11 hours of imported music.
constexpr size_t kMaxPairHits = 1'000'000;
// Frames of one key a query is weighed at, its earliest: a clip holds one key a few times at
// most (a held chord), and a query repeating one common key at every frame would otherwise make
// a hit for each of its frames and each of the key's rows.
constexpr size_t kMaxQueryFramesPerKey = 8;

struct PairMatch {
  int64_t upload = 0;
  int32_t offset = 0;                  // frames, stored - query: the window's middle
  int matched = 0;                     // pairs agreeing within the window
  double significance = 0.0;           // -log10 P(a window of this upload holds as many by chance)
  std::vector<int32_t> matchedFrames;  // where in the query the matched pairs lie, in order
};

struct PairEvidence {
  std::vector<PairMatch> matches;  // the most significant uploads first, at most the limit
  size_t hypotheses = 0;           // the (upload, offset) pairs weighed
  size_t hits = 0;                 // (query pair, stored pair) meetings made
};

// -log10 of P(X >= k) for X Poisson with mean `mean` (> 0).
double PoissonTailSignificance(int k, double mean);

// The weighing alone, from the postings of the query's keys; `pairs` in any order. With a
// `budget` spent on the way, the evidence is left unfinished: the caller sees budget->spent().
PairEvidence WeighPairHits(const std::vector<brek::zomelo::QueryPair>& pairs,
                           const std::vector<Posting>& postings, size_t limit,
                           WorkBudget* budget = nullptr);

// The query's pair keys looked up in one store call, then weighed. 0, or -1 (store error) with
// `error`.
int FindPairMatches(RecordStore& store, const std::vector<brek::zomelo::QueryPair>& pairs,
                    size_t limit, PairEvidence* evidence, std::string* error,
                    WorkBudget* budget = nullptr);

}  // namespace harkwell_server
