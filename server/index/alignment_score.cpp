/*
 * Scores a query against one stored upload: AgreeingCounts indexes the stored events under every
 * key family and counts, per query event, the distinct stored events sharing a key; ScoreAt sums
 * each query event's best block agreement within a frame of its target; ScoreAlignment reuses
 * those counts for the three offsets around the candidate.
 */
#include "server/index/alignment_score.h"

#include <algorithm>
#include <unordered_map>

#include "server/index/event_keys.h"

namespace harkwell_server {

namespace {

using brek::zomelo::kCodewordsPerEvent;

// For each query event, how many stored events agree with it in three blocks or more: those
// that share one of its keys.
std::vector<int> AgreeingCounts(const std::vector<QueryEvent>& query,
                                const std::vector<RecordEvent>& stored) {
  std::unordered_map<uint32_t, std::vector<uint32_t>> eventsByKey;
  for (uint32_t j = 0; j < stored.size(); ++j) {
    for (int family = 0; family < kKeyFamilies; ++family) {
      // Each stored event is listed under one key per family, so a query event can reach it
      // through several keys.
      eventsByKey[EventKey(family, stored[j].codewords)].push_back(j);
    }
  }
  std::vector<int> counts;
  std::vector<uint32_t> keys, agreeing;
  for (const QueryEvent& event : query) {
    keys.clear();
    agreeing.clear();
    AddQueryKeys(event, &keys);
    for (uint32_t key : keys) {
      auto it = eventsByKey.find(key);
      if (it == eventsByKey.end()) continue;
      agreeing.insert(agreeing.end(), it->second.begin(), it->second.end());
    }
    // Sorting and unique drop an event reached through more than one key, so it counts once.
    std::sort(agreeing.begin(), agreeing.end());
    counts.push_back(int(std::unique(agreeing.begin(), agreeing.end()) - agreeing.begin()));
  }
  return counts;
}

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
                  const std::vector<int>& agreeingCounts, int32_t offset) {
  Alignment alignment;
  double offsetSum = 0.0;
  int fullCount = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    const QueryEvent& event = query[i];
    // The window runs from target - 1 to target + 1 in stored frames, which lower_bound needs
    // stored sorted by start frame to find.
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
      const double repeats = double(agreeingCounts[i]);
      // A query event agreeing fully with 8 stored events adds 4 / 8 = 0.5; with 4 or fewer it
      // adds the full 1.
      alignment.score += kFullAgreement * std::min(1.0, kRepeatsAllowed / repeats);
      offsetSum += double(bestFrame - event.frame);
      ++fullCount;
    } else if (best == 2) {
      alignment.score += kFullAgreement / 2;
    }
  }
  // With no full agreement the offset tried is reported as it is.
  alignment.offset = fullCount > 0 ? offsetSum / fullCount : double(offset);
  return alignment;
}

}  // namespace

Alignment ScoreAlignment(const std::vector<QueryEvent>& query,
                         const std::vector<RecordEvent>& stored, int32_t offset) {
  const std::vector<int> counts = AgreeingCounts(query, stored);
  Alignment best;
  for (int32_t o = offset - 1; o <= offset + 1; ++o) {
    Alignment alignment = ScoreAt(query, stored, counts, o);
    // The first offset always fills best and later ones replace it only with a strictly higher
    // score, so ties favour the lowest offset.
    if (o == offset - 1 || alignment.score > best.score) best = alignment;
  }
  return best;
}

}  // namespace harkwell_server
