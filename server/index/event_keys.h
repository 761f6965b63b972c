// The keys of the event index.
//
// An event is four codeword numbers: block 0's from codebook A, blocks 1 to 3's from codebook B.
// A clip cut off the hop grid keeps all four equal for only a third to a half of its events,
// but three of the four far more often, so each stored event has four keys, one for each block
// left out:
//
//   key = family << 24 | the other three codewords in block order (8 bits each)
//   family = the number of the block left out, 0 .. 3
//
// A query looks up, for each of its positions, the keys its nearest codewords make, and those
// where one block takes another of its choices: the keys of further combinations rarely find
// the stored event when these did not, and each one is a lookup.
#pragma once

#include <cstdint>
#include <vector>

#include "server/index/query_positions.h"
#include "server/record_check.h"
#include "server/store/record_store.h"

namespace harkwell_server {

constexpr int kKeyFamilies = 4;

// The key of `family` from an event's four codewords (the family's own block is not used).
uint32_t EventKey(int family, const uint8_t* codewords);

// The index rows of a stored record's events: kKeyFamilies per event.
void AddIndexEntries(const CheckedRecord& record, std::vector<IndexEntry>* entries);

// The keys of `event` whose three blocks are all present: the nearest codewords', and, when
// `others`, those with one block on another of its choices; appended to `keys`, possibly with
// repeats.
void AddQueryKeys(const QueryEvent& event, std::vector<uint32_t>* keys, bool others = true);

}  // namespace harkwell_server
