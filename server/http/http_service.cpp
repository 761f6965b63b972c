/*
 * Turns a parsed request head and its body into an HTTP response, and turns that response into the
 * bytes sent back. A POST to the identify target runs a search under a per-request WorkBudget, a
 * GET to the lookup target returns the advertised host name, and anything else is answered 404.
 * Respond owns the budget, so whatever it reserved is released when Respond returns. Identify
 * parses the query, runs the search and maps each outcome to a status and a line in `note`. Every
 * error body is the JSON that FormatError builds.
 */
#include "server/http/http_service.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "server/identify/identifier.h"
#include "server/identify/work_budget.h"
#include "wire/identify_format.h"

namespace harkwell_server {

namespace {

// Any status not listed gets "Internal Server Error", which is the right phrase for the 500 that
// Identify sends.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

HttpResponse JsonError(int status, const std::string& message) {
  return HttpResponse{status, "application/json", brek::zomelo::FormatError(message)};
}

}  // namespace

// Content-Length is the body's byte count, and the connection is closed after each response.
std::string FormatHttpResponse(const HttpResponse& response) {
  return "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) +
         "\r\nContent-Type: " + response.contentType +
         "\r\nContent-Length: " + std::to_string(response.body.size()) +
         "\r\nConnection: close\r\n\r\n" + response.body;
}

HttpResponse BadRequest(const std::string& problem) { return JsonError(400, problem); }

HttpResponse HttpService::Respond(const HttpRequestHead& head, const uint8_t* body,
                                  std::string* note,
                                  std::shared_ptr<const std::atomic<bool>> abandoned,
                                  MemoryHolder holder, WorkBudget::Spent* spentBy) {
  // Reset first, so a caller reads kNo for the lookup, 404 and 405 answers, none of which builds a
  // budget.
  if (spentBy != nullptr) *spentBy = WorkBudget::Spent::kNo;
  // The target is matched before the method, so a GET to the identify target gets 405 rather than
  // 404.
  if (head.target == kIdentifyTarget) {
    if (head.method != "POST") {
      *note = "identify: " + head.method + " refused";
      return JsonError(405, "identify takes POST");
    }
    // What the budget reserved is given back as it goes out of scope, whatever the answer.
    WorkBudget budget(identifyCpuSeconds_, std::move(abandoned), memory_, holder);
    HttpResponse response = Identify(body, head.contentLength, note, &budget);
    // Read here, while the budget is still alive; it is destroyed when this branch returns.
    if (spentBy != nullptr) *spentBy = budget.spentBy();
    return response;
  }
  if (head.method == "GET" && head.target == kLookupTarget) {
    *note = "lookup";
    return HttpResponse{200, "text/plain", advertise_};
  }
  *note = "lookup: " + head.method + " " + head.target + " not found";
  return HttpResponse{404, "text/plain", "not found"};
}

HttpResponse HttpService::Identify(const uint8_t* body, size_t size, std::string* note,
                                   WorkBudget* budget) {
  const auto start = std::chrono::steady_clock::now();
  // Wall time and this thread's CPU time are both taken at the start, so the log line can report
  // each one in milliseconds.
  const double startCpu = 1e3 * ThreadCpuSeconds();
  brek::zomelo::IdentifyQuery query;
  std::string problem;
  // A nonzero result means the body was rejected, and the same problem text goes into the log note
  // and into the 400 body.
  if (brek::zomelo::ParseIdentifyQuery(reinterpret_cast<const char*>(body), size, &query,
                                       &problem) != 0) {
    *note = "identify: bad request: " + problem;
    return BadRequest(problem);
  }
  std::vector<Match> matches;
  // A query's keys, postings and votes are its largest allocations: when memory runs out, the
  // request fails and the server goes on.
  try {
    // The search returns 0 on success, -2 when the budget ran out, and any other value on a store
    // failure.
    switch (harkwell_server::Identify(store_, query, &matches, &problem, budget)) {
      case 0:
        break;
      case -2:
        // The -2 causes are told apart in order: abandonment first, then memory, and otherwise CPU
        // time.
        if (budget->abandoned()) {
          *note = "identify: abandoned";
          return JsonError(503, "the request was abandoned");
        }
        if (budget->spentBy() == WorkBudget::Spent::kMemory) {
          char line[128];
          snprintf(line, sizeof line,
                   "identify: over its memory, given up holding %zu bytes of the cap",
                   budget->reserved());
          *note = line;
          return JsonError(503, "the request needs more memory than the server can give it now");
        }
        // At this point the budget was spent on CPU time, and the line gives the CPU milliseconds
        // used since the request started.
        char line[96];
        snprintf(line, sizeof line, "identify: over its CPU time, given up after %.2f ms of CPU",
                 1e3 * ThreadCpuSeconds() - startCpu);
        *note = line;
        return JsonError(503, "the request needs more work than the server gives one request");
      default:
        *note = "identify: store failed: " + problem;
        return JsonError(500, "the store failed");
    }
  } catch (const std::bad_alloc&) {
    *note = "identify: out of memory";
    return JsonError(503, "the server is out of memory; try again later");
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char line[192];
  snprintf(line, sizeof line,
           "identify: %zu blocks, %zu events, %zu pairs, %zu matches in %.2f ms (%.2f ms of CPU)",
           query.blocks.size(), query.events.size(), query.pairs.size(), matches.size(), ms,
           1e3 * ThreadCpuSeconds() - startCpu);
  *note = line;
  return HttpResponse{200, "application/json", brek::zomelo::FormatMatches(matches)};
}

}  // namespace harkwell_server
