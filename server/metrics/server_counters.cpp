/*
 * Renders the counters as two summary lines for the log, one for accepted work and one for
 * refusals, each a comma-separated list of totals. A printed entry may add up several counters, as
 * identifications does with answered and empty ones.
 */
#include "server/metrics/server_counters.h"

#include <initializer_list>

namespace harkwell_server {

namespace {

// The printed lines keep their names from before the counters were split finer.
struct Printed {
  const char* name;
  // Counters whose values are added together for this entry.
  std::initializer_list<Counter> sum;
};

const Printed kAccepted[] = {
    {"lookups", {Counter::kLookups}},
    {"queries", {Counter::kQueries}},
    {"uploads stored", {Counter::kUploadsStored}},
    {"duplicate uploads", {Counter::kDuplicateUploads}},
    {"identifications", {Counter::kIdentificationsAnswered, Counter::kIdentificationsEmpty}},
};

const Printed kRefused[] = {
    {"malformed messages", {Counter::kMalformedMessages}},
    {"malformed records", {Counter::kMalformedRecords}},
    {"store failures",
     {Counter::kQueryStoreFailures, Counter::kUploadStoreFailures,
      Counter::kIdentifyStoreFailures}},
    {"refused HTTP requests", {Counter::kBadIdentifyRequests, Counter::kRefusedHttpRequests}},
    {"over the connection cap", {Counter::kOverConnectionCap}},
    {"over the rate limit", {Counter::kOverRateLimit}},
    {"over the memory cap", {Counter::kOverMemoryCap}},
    {"timed out", {Counter::kTimedOut}},
    {"cut short", {Counter::kCutShort}},
    {"bad PROXY headers", {Counter::kBadProxyHeaders}},
    {"over the work budget", {Counter::kIdentifyOverBudget}},
    {"over the limit per address", {Counter::kOverAddressLimit}},
    {"identifications over the memory cap", {Counter::kIdentifyOverMemory}},
};

}  // namespace

std::string ServerCounters::Format() const {
  std::string text;
  // Generic so that it takes both tables, whose array lengths differ.
  auto line = [&](const char* kind, const auto& printed) {
    text += std::string("harkwell-server: ") + kind + ":";
    const char* separator = " ";
    // The first entry follows the colon after a space and later ones follow a comma, giving e.g.
    // "harkwell-server: accepted: 3 lookups, 0 queries, ..." and a newline.
    for (const Printed& p : printed) {
      long count = 0;
      for (Counter counter : p.sum) count += Get(counter);
      text += separator + std::to_string(count) + " " + p.name;
      separator = ", ";
    }
    text += "\n";
  };
  line("accepted", kAccepted);
  line("refused", kRefused);
  return text;
}

}  // namespace harkwell_server
