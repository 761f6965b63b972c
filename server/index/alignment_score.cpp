#include "server/index/alignment_score.h"

#include <algorithm>

namespace harkwell_server {

namespace {

using brek::zomelo::kCodewordsPerEvent;

int AgreeingBlocks(const QueryEvent& query, const RecordEvent& stored) {
  int agreeing = 0;
  for (int block = 0; block < kCodewordsPerEvent; ++block) {
    const uint8_t* choices = query.choices[block];
    agreeing += std::find(choices, choices + query.choiceCount[block],
                          stored.codewords[block]) != choices + query.choiceCount[block];
  }
  return agreeing;
}

Alignment ScoreAt(const std::vector<QueryEvent>& query, const std::vector<RecordEvent>& stored,
                  int32_t offset) {
  Alignment alignment;
  double offsetSum = 0.0;
  int fullCount = 0;
  for (const QueryEvent& event : query) {
    const int64_t target = int64_t(event.frame) + offset;
    auto it = std::lower_bound(
        stored.begin(), stored.end(), target - 1,
        [](const RecordEvent& e, int64_t frame) { return e.startFrame < frame; });
    int best = 0;
    int64_t bestFrame = 0;
    for (; it != stored.end() && it->startFrame <= target + 1; ++it) {
      const int agreeing = AgreeingBlocks(event, *it);
      if (agreeing > best) {
        best = agreeing;
        bestFrame = it->startFrame;
      }
    }
    if (best >= 3) {
      alignment.score += kFullAgreement;
      offsetSum += double(bestFrame - event.frame);
      ++fullCount;
    } else if (best == 2) {
      alignment.score += kFullAgreement / 2;
    }
  }
  alignment.offset = fullCount > 0 ? offsetSum / fullCount : double(offset);
  return alignment;
}

}  // namespace

Alignment ScoreAlignment(const std::vector<QueryEvent>& query,
                         const std::vector<RecordEvent>& stored, int32_t offset) {
  Alignment best;
  for (int32_t o = offset - 1; o <= offset + 1; ++o) {
    Alignment alignment = ScoreAt(query, stored, o);
    if (o == offset - 1 || alignment.score > best.score) best = alignment;
  }
  return best;
}

}  // namespace harkwell_server
