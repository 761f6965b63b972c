// The second step of identification: the query laid over one stored upload at a time offset,
// stored event by stored event, and how unlikely what agrees is by chance.
//
// For each stored event whose blocks the clip covers (two or more of them), the evidence is the
// most blocks it agrees with at the positions a frame either side of where it should be, each
// stored codeword being one of the position's choices. What that is worth depends on the event
// and the clip: a sustained chord, silence or noise agrees with a stretch of positions, and a
// codeword common in the clip agrees often. So the chance of each event's agreement is measured
// on the clip itself: the share of the other alignments (positions more than kNearFrames away)
// at which the event agrees at least as well within a frame either side. The events' chances
// are combined as independent tests (Fisher's method) into the significance of the alignment:
// -log10 of the probability that unrelated music agrees this well somewhere near. Identical
// stored events (a repeated or held sound, or a record that repeats an event to win votes)
// count once.
#pragma once

#include <cstdint>
#include <vector>

#include "server/index/query_positions.h"
#include "server/record_check.h"

namespace harkwell_server {

// Alignments within this many frames of the candidate's are not chance: a block of 8 frames
// still overlaps itself there.
constexpr int kNearFrames = 8;
// What an event counts as having agreed by chance elsewhere before anything is seen: a clip
// of a few seconds cannot show chances much below one in its number of positions.
constexpr double kNullPrior = 0.5;

struct Alignment {
  double significance = 0.0;  // -log10 P(agreement at least this strong by chance)
  int matched = 0;            // distinct stored events agreeing in three of their blocks, or
                              // in all the clip covers when that is fewer
  double offset = 0.0;        // frames, stored - query, averaged over the matched events
  std::vector<int32_t> matchedFrames;  // where in the query the matched events lie
};

// The query's choices at every frame, arranged so that one stored event is checked against
// all positions at once (a bit per frame for each block and codeword). Built once per query.
class QueryAgreement {
 public:
  explicit QueryAgreement(const std::vector<QueryEvent>& positions);

  // `stored` in increasing start frame; `offset` = stored frame - query frame.
  Alignment Align(const std::vector<RecordEvent>& stored, int32_t offset) const;

 private:
  using Word = uint64_t;
  const Word* Agreeing(int block, uint8_t codeword) const;  // null: agrees nowhere

  int32_t first_ = 0;  // the frame of bit 0
  int32_t frames_ = 0;
  size_t words_ = 0;
  std::vector<Word> present_;  // kCodewordsPerEvent bitsets: the block is known at the frame
  std::vector<int32_t> slot_;  // block * 256 + codeword -> its bitset in agreeing_, or -1
  std::vector<Word> agreeing_;
};

}  // namespace harkwell_server
