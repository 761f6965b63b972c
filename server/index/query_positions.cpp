/*
 * Gives the positions at which a query is laid against the index. A query without blocks yields
 * its onset events sorted by frame. A dense query yields one candidate event per start frame,
 * built from the blocks spaced after that frame and kept only when enough of them lie inside the
 * clip.
 */
#include "server/index/query_positions.h"

#include <algorithm>

namespace harkwell_server {

using brek::zomelo::kCodewordsPerEvent;

namespace {

// Frames from one block of an event to the next.
constexpr int kBlockSpacing = 32;

}  // namespace

int PresentBlocks(const QueryEvent& event) {
  int present = 0;
  // A block counts as present when it holds any choice, so blocks left zero-initialized count as
  // absent.
  for (uint8_t count : event.choiceCount) present += count > 0;
  return present;
}

std::vector<QueryEvent> QueryPositions(const IdentifyQuery& query) {
  if (query.blocks.empty()) {
    std::vector<QueryEvent> events = query.events;
    // Stable, so events with equal frames keep the order the client sent.
    std::stable_sort(events.begin(), events.end(),
                     [](const QueryEvent& a, const QueryEvent& b) { return a.frame < b.frame; });
    return events;
  }
  const int count = int(query.blocks.size());
  std::vector<QueryEvent> positions;
  positions.reserve(size_t(count) + kBlockSpacing * (kCodewordsPerEvent - 1));
  // Starting this far before frame 0 tries starts whose first blocks lie before the clip. At t =
  // -40, block b sits at -40 + 32b, so blocks 0 and 1 fall outside and only later ones can count.
  for (int t = -kBlockSpacing * (kCodewordsPerEvent - 1); t < count; ++t) {
    QueryEvent event{};
    event.frame = t;
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      const int at = t + kBlockSpacing * b;
      if (at < 0 || at >= count) continue;
      const BlockChoices& block = query.blocks[size_t(at)];
      // The first block of an event draws from codebook a, every later one from b.
      const uint8_t* choices = b == 0 ? block.a : block.b;
      const uint8_t n = b == 0 ? block.aCount : block.bCount;
      std::copy(choices, choices + n, event.choices[b]);
      event.choiceCount[b] = n;
    }
    // Blocks that were skipped keep choiceCount 0 from the zero-initialized event, which is how
    // absence is marked.
    if (PresentBlocks(event) >= kMinPresentBlocks) positions.push_back(event);
  }
  return positions;
}

}  // namespace harkwell_server
