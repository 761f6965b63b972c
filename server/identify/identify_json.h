// The JSON of POST /identify, defined once for the server and its clients.
//
// Request body, at most kMaxIdentifyBody bytes and kMaxQueryEvents events:
//   {"events": [EVENT, ...]}
//   EVENT = [startFrame, cA, cB1, cB2, cB3]                 the nearest codeword of each block
//         | [startFrame, [cA...], [cB1...], [cB2...], [cB3...]]   1 to 3 per block, nearest first
// startFrame counts 1024-sample hops at 44.1 kHz from the start of the query (0 .. 2^24);
// codewords are 0 .. 255; plain numbers and lists may be mixed.
//
// Response (200): {"matches": [{"trackId": "0123456789abcdef", "artist": "...", "title": "...",
//   "score": 12.5, "offset": 83.42}, ...]}, best first, at most 5, [] when nothing convinces.
// Any other status carries {"error": "..."}.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/identify/match.h"
#include "server/index/query_event.h"

namespace harkwell_server {

constexpr size_t kMaxIdentifyBody = 512 * 1024;
constexpr size_t kMaxQueryEvents = 4096;
constexpr int32_t kMaxQueryFrame = 1 << 24;

// 0 and `events` filled, or -1 with `problem` saying what is wrong with the body.
int ParseIdentifyRequest(const char* body, size_t size, std::vector<QueryEvent>* events,
                         std::string* problem);
std::string FormatIdentifyRequest(const std::vector<QueryEvent>& events);

// The matches as a JSON list, and the whole response body {"matches": [...]}.
nlohmann::ordered_json MatchesJson(const std::vector<Match>& matches);
std::string FormatMatches(const std::vector<Match>& matches);
// 0 and `matches` filled from a 200 response's body, or -1.
int ParseMatches(const std::string& body, std::vector<Match>* matches);

std::string FormatError(const std::string& message);

}  // namespace harkwell_server
