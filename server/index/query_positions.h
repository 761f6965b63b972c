// The positions at which a query is laid over the index. An older client sends its onset
// events; a dense query sends the block at every frame, and a stored event may start at any of
// them: its event at frame t is the blocks at t, t + 32, t + 64 and t + 96 (codebook A for the
// first, B for the others). Near the clip's ends some of those blocks fall outside it; an event
// with two or more blocks inside is kept, with the others marked absent (choiceCount 0), so that
// a stored event that the clip only partly covers can still be met.
#pragma once

#include <vector>

#include "wire/identify_format.h"

namespace harkwell_server {

using brek::zomelo::BlockChoices;
using brek::zomelo::IdentifyQuery;
using brek::zomelo::QueryEvent;

// Blocks of an event that a position needs inside the clip to be kept.
constexpr int kMinPresentBlocks = 2;

// The query's positions in increasing frame: its dense events when it has blocks, else its
// onset events (which may start at any frame).
std::vector<QueryEvent> QueryPositions(const IdentifyQuery& query);

// The number of blocks of `event` that the query holds.
int PresentBlocks(const QueryEvent& event);

}  // namespace harkwell_server
