/*
 * Formats the server's counters as two log lines: accepted work first, then refusals. kNames gives
 * each Counter its printed name, in the enum's order, and the static_assert fails the build if the
 * two differ in length. Format loads each atomic on its own, so under concurrent Add calls the
 * counts are not one consistent snapshot.
 */
#include "server/net/server_counters.h"

namespace harkwell_server {

namespace {

// Listed in Counter's order; Format indexes this array by the enum value.
constexpr const char* kNames[] = {"lookups",
                                  "queries",
                                  "uploads stored",
                                  "duplicate uploads",
                                  "identifications",
                                  "malformed messages",
                                  "malformed records",
                                  "store failures",
                                  "refused HTTP requests",
                                  "over the connection cap",
                                  "over the rate limit",
                                  "over the memory cap",
                                  "timed out",
                                  "cut short",
                                  "bad PROXY headers"};
static_assert(sizeof kNames / sizeof kNames[0] == size_t(Counter::kCount));

}  // namespace

std::string ServerCounters::Format() const {
  std::string text = "harkwell-server: accepted:";
  for (size_t i = 0; i < size_t(Counter::kCount); ++i) {
    // kMalformedMessages is the first refusal counter, so the second line starts here.
    if (i == size_t(Counter::kMalformedMessages)) text += "\nharkwell-server: refused:";
    // The first entry of each line takes a single space; the others take a comma. Output looks
    // like "harkwell-server: accepted: 3 lookups, 0 queries, ..." and then "harkwell-server:
    // refused: 1 malformed messages, ...".
    const bool first = i == 0 || i == size_t(Counter::kMalformedMessages);
    text += (first ? " " : ", ") + std::to_string(counts_[i].load()) + " " + kNames[i];
  }
  return text + "\n";
}

}  // namespace harkwell_server
