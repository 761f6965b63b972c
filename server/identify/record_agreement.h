// Whether two records of one track, from different sources, are the same recording: one laid
// over the other as identification lays a clip over a stored upload (candidate_votes.h for the
// offset, alignment_evidence.h for how unlikely the agreement is by chance), and answered when
// it is as significant as an identification's answer must be (match_decision.h). Two engines
// that analysed the same recording agree far beyond that; a record of other music, or of
// random events, does not come near it.
#pragma once

#include <cstdint>
#include <vector>

#include "server/record_check.h"

namespace harkwell_server {

// The stretch of the first record laid over the second: the work and memory of a comparison
// are those of a clip of this length (about three minutes), however long the records.
constexpr int32_t kAgreementFrames = 7752;

struct RecordAgreement {
  bool agree = false;
  double significance = 0.0;  // after allowing for the offsets tried
};

// `first` and `second` in increasing start frame.
RecordAgreement CompareRecords(const std::vector<RecordEvent>& first,
                               const std::vector<RecordEvent>& second);

}  // namespace harkwell_server
