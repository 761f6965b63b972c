// Identification of a query against the stored uploads: candidates from the event index
// (candidate_votes.h), each laid over its upload's events (alignment_evidence.h); the uploads
// whose peak pairs the query meets at one offset (pair_evidence.h: imported tracks only); the
// best evidence per track ID from either fingerprint (several uploads of one track count as
// one; its confirmed uploads and the others apart), and only the significant ones answered
// (match_decision.h), allowing for every hypothesis both searches tried.
#pragma once

#include <string>
#include <vector>

#include "server/identify/match_decision.h"
#include "server/identify/work_budget.h"
#include "server/store/record_store.h"
#include "wire/identify_format.h"

namespace harkwell_server {

// Uploads laid over the query: the best-voted ones. A short or noisy clip's true upload may
// have only a few votes; a few dozen alignments cost little next to the lookups.
constexpr size_t kCandidateLimit = 32;

// 0 with `matches` (best first, possibly none), -1 (store error) with `error`, or -2 when
// `budget` (null: none) was spent before the answer was whole: then no matches at all, never
// those of a search cut short.
int Identify(RecordStore& store, const brek::zomelo::IdentifyQuery& query,
             std::vector<Match>* matches, std::string* error, WorkBudget* budget = nullptr);

}  // namespace harkwell_server
