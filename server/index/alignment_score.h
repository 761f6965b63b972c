// The second step of identification: the query laid over one stored upload's events at a time
// offset, event by event. A query event scores when a stored event starts within one frame of
// where it should and agrees with it in at least two blocks (each stored codeword being one of
// the query's choices for that block): kFullAgreement for three or four blocks, half of it for
// two. Unrelated music rarely agrees in two blocks (about 1 in 4,000 pairs of events), so the
// score counts the query events that the upload explains.
//
// A query event that agrees in three blocks with many of the upload's events says little about
// where the query lies: a steady sound, silence or noise gives the same codewords event after
// event, and a stretch of them lines up with such a query at any offset. Beyond
// kRepeatsAllowed agreeing events (music repeats a part a few times) its score is divided by
// their number.
#pragma once

#include <cstdint>
#include <vector>

#include "server/index/query_event.h"
#include "server/record_check.h"

namespace harkwell_server {

constexpr double kFullAgreement = 1.0;
constexpr int kRepeatsAllowed = 4;

struct Alignment {
  double score = 0.0;
  double offset = 0.0;  // frames, stored - query, averaged over the events that agree fully
};

// The best alignment of `query` with `stored` (events in increasing start frame) at offsets
// offset - 1 .. offset + 1.
Alignment ScoreAlignment(const std::vector<QueryEvent>& query,
                         const std::vector<RecordEvent>& stored, int32_t offset);

}  // namespace harkwell_server
