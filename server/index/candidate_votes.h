// The first step of identification: which stored uploads, at which time offset, share keys
// with the query. Each query event votes once for every (upload, offset) where one of its keys
// is stored, offset = stored frame - query frame, and also for the offsets one frame either
// side, since an event may start a frame early or late. Music with a repeated part gets votes
// at each repeat; a query event that matches everywhere (a steady sound) votes everywhere, and
// the alignment score (alignment_score.h) sorts that out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/index/query_event.h"
#include "server/store/record_store.h"

namespace harkwell_server {

// Fewer votes than this is what unrelated music gets by chance.
constexpr int kMinCandidateVotes = 2;

struct Candidate {
  int64_t upload;
  int32_t offset;  // frames: stored frame - query frame
  int32_t votes;
};

// The query's keys, looked up in one store call: the best `limit` candidates with at least
// kMinCandidateVotes votes, most votes first. A candidate within two frames of a better one of
// the same upload is left out. 0, or -1 (store error) with `error`.
int FindCandidates(RecordStore& store, const std::vector<QueryEvent>& query, size_t limit,
                   std::vector<Candidate>* candidates, std::string* error);

// The voting alone, from the postings of the query's keys.
void VoteForCandidates(const std::vector<QueryEvent>& query, std::vector<Posting> postings,
                       size_t limit, std::vector<Candidate>* candidates);

}  // namespace harkwell_server
