// The JSON of POST /identify, defined once for the server and its clients (harkwell-inspect, the
// preferences window).
//
// Request body, at most kMaxIdentifyBody bytes; one or both of:
//   {"blocks": [BLOCK, ...],        the block at every frame of the clip (dense query)
//    "events": [EVENT, ...],        onset events (what older clients send)
//    "pairs": [PAIR, ...]}          the clip's spectral peak pairs (analysis/peak_pairs.h)
//   BLOCK = [A, B]    entry t: the codewords nearest to the block of frames t .. t+7, against
//                     codebook A (an event's first block) and codebook B (its other blocks);
//                     [] for a frame without a block (frame 0, which starts before the clip)
//   EVENT = [startFrame, cA, cB1, cB2, cB3]
//   A, B, cA, cB... = a codeword 0 .. 255, or a list of 1 to 3 of them, nearest first
//   PAIR = [key, anchorFrame]     key 0 .. kMaxPairKey - 1
// Frames count 1024-sample hops at 44.1 kHz; frame i holds samples 1024(i - 1) .. 1024(i + 1)
// of the clip. At most kMaxQueryBlocks blocks, kMaxQueryEvents events and kMaxQueryPairs pairs;
// frames 0 .. kMaxQueryFrame.
//
// Response (200): {"matches": [{"trackId": "0123456789abcdef", "artist": "...", "title": "...",
//   "score": 12, "confidence": 0.97, "offset": 83.42, "confirmed": true}, ...]}, best first, at
// most 5, [] when nothing is convincing. score counts the stored events the clip reproduces;
// confidence is the probability that the match is right; offset is where in the stored track
// the clip starts, in seconds; confirmed is false when the match rests on a record that one
// source alone uploaded (its artist and title are that source's word). Any other status
// carries {"error": "..."}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wire/record_format.h"

namespace brek::zomelo {

constexpr size_t kMaxIdentifyBody = 512 * 1024;
constexpr size_t kMaxQueryEvents = 4096;
constexpr size_t kMaxQueryBlocks = 4096;  // 95 s of frames
constexpr int32_t kMaxQueryFrame = 1 << 24;
constexpr int kMaxChoices = 3;
constexpr size_t kMaxQueryPairs = 12288;  // 50 s of a clip's pairs
constexpr uint32_t kMaxPairKey = 1u << 21;

// One onset event of a query: its start frame and, per block, the nearest codewords the
// analysis found (1 to kMaxChoices, nearest first). A stored event knows only the nearest; the
// others let a query match a stored event whose block fell on a neighbouring codeword.
struct QueryEvent {
  int32_t frame;
  uint8_t choices[kCodewordsPerEvent][kMaxChoices];
  uint8_t choiceCount[kCodewordsPerEvent];  // 0 .. kMaxChoices; 0 only where no block is known
};

// The nearest codewords of the block at one frame against each codebook; counts 0 when the
// frame has no block.
struct BlockChoices {
  uint8_t a[kMaxChoices];
  uint8_t b[kMaxChoices];
  uint8_t aCount;
  uint8_t bCount;
};

// One spectral peak pair of a query: its key and the frame of its first peak.
struct QueryPair {
  uint32_t key;
  int32_t frame;
};

struct IdentifyQuery {
  std::vector<BlockChoices> blocks;  // entry t: the block of frames t .. t+7
  std::vector<QueryEvent> events;
  std::vector<QueryPair> pairs;
};

// 0 and `query` filled, or -1 with `problem` saying what is wrong with the body (and `query`
// empty).
int ParseIdentifyQuery(const char* body, size_t size, IdentifyQuery* query, std::string* problem);
std::string FormatIdentifyQuery(const IdentifyQuery& query);

// One track that a query was identified as.
struct Match {
  std::string trackId;  // 16 lower-case hex digits
  std::string artist;
  std::string title;
  double score = 0.0;       // stored events of the track that the clip reproduces
  double confidence = 0.0;  // 0 .. 1
  double offset = 0.0;      // seconds into the stored track where the clip starts
  bool confirmed = true;    // false: one untrusted source's record alone
};

// The matches as a JSON list, and the whole response body {"matches": [...]}.
nlohmann::ordered_json MatchesJson(const std::vector<Match>& matches);
std::string FormatMatches(const std::vector<Match>& matches);
// 0 and `matches` filled from a 200 response's body, or -1.
int ParseMatches(const std::string& body, std::vector<Match>* matches);

std::string FormatError(const std::string& message);

}  // namespace brek::zomelo
