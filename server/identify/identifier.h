// Identification of a query fingerprint against the stored uploads: candidates from the event
// index (candidate_votes.h), each laid over its upload's events (alignment_score.h), the best
// alignment per track ID (several uploads of one track count as one), and only the convincing
// ones answered (match_decision.h).
#pragma once

#include <string>
#include <vector>

#include "server/identify/match.h"
#include "server/index/query_event.h"
#include "server/store/record_store.h"

namespace harkwell_server {

// Candidates laid over their uploads per query; more cost time and rarely change the answer.
constexpr size_t kCandidateLimit = 10;

// 0 with `matches` (best first, possibly none), or -1 (store error) with `error`.
int Identify(RecordStore& store, const std::vector<QueryEvent>& query,
             std::vector<Match>* matches, std::string* error);

}  // namespace harkwell_server
