// The first step of identification: which stored uploads, at which time offset, share keys
// with the query. A posting of one of a query position's keys is a hit: the stored event at its
// frame agrees with the position in three blocks, at offset = stored frame - position frame.
// A dense query has a position at every frame, so one stored event is met by several
// neighbouring positions; votes therefore count the stored events an offset explains (within a
// frame either side), never the positions: many positions cannot outvote few stored events.
// A stored event that shares a key with one already counted there (the same sound held, or a
// record that repeats a track's events to outvote it) adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/identify/work_budget.h"
#include "server/index/query_positions.h"
#include "server/store/record_store.h"

namespace harkwell_server {

struct Candidate {
  int64_t upload;
  int32_t offset;  // frames: stored frame - query frame
  int32_t votes;   // distinct stored events hit at offset - 1 .. offset + 1
};

struct Votes {
  std::vector<Candidate> candidates;  // the best offset of the best uploads, most votes first
  size_t hypotheses = 0;              // the (upload, offset) pairs with any hit
  size_t hits = 0;                    // (stored event, offset, key) met
};

// The key lookups a query makes at most, beyond its nearest codewords' (about a microsecond
// each): a position's keys with one block on another choice are looked up for every position
// while they fit, else for every second, third, ... position. A stored event is met by the
// positions a frame either side as well, so the true alignment rarely lacks votes.
constexpr size_t kKeyUseBudget = 3000;

// A key a query position looks up.
struct KeyUse {
  uint32_t key;
  int32_t frame;  // the position's
  auto operator<=>(const KeyUse&) const = default;
};

// Every key each position looks up, in key order, each pair once.
std::vector<KeyUse> KeyUses(const std::vector<QueryEvent>& positions);
// The keys of `uses`, each once, in increasing order.
std::vector<uint32_t> QueryKeys(const std::vector<KeyUse>& uses);

// The voting alone, from the postings of the query's keys: the best offset of each upload, for
// the `limit` uploads with the most votes (ties to the lower upload number). With a `budget`
// that is spent on the way, the votes are left unfinished: the caller sees budget->spent().
Votes VoteForCandidates(const std::vector<KeyUse>& uses, std::vector<Posting> postings,
                        size_t limit, WorkBudget* budget = nullptr);
Votes VoteForCandidates(const std::vector<QueryEvent>& positions, std::vector<Posting> postings,
                        size_t limit, WorkBudget* budget = nullptr);

// The query's keys looked up in one store call, then voted on. 0, or -1 (store error) with
// `error`; a spent `budget` leaves `votes` without candidates.
int FindCandidates(RecordStore& store, const std::vector<QueryEvent>& positions, size_t limit,
                   Votes* votes, std::string* error, WorkBudget* budget = nullptr);

}  // namespace harkwell_server
