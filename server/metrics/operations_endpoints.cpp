/*
 * Answers the operator endpoints. Health is answered straight away, readiness by reading each
 * store's schema version, and metrics by formatting the shared counters together with the store's
 * row counts.
 */
#include "server/metrics/operations_endpoints.h"

#include "server/metrics/prometheus_text.h"

namespace harkwell_server {

namespace {

HttpResponse Text(int status, std::string body) {
  return HttpResponse{status, "text/plain; charset=utf-8", std::move(body)};
}

// A store is ready when it answers and holds the schema this server reads.
bool Ready(RecordStore& store, std::string* problem) {
  int version = 0;
  if (store.ReadSchemaVersion(&version) != 0) {
    *problem = store.error();
    return false;
  }
  if (version != kSchemaVersion) {
    *problem = "the database has schema version " + std::to_string(version);
    return false;
  }
  return true;
}

}  // namespace

bool IsOperationsTarget(const std::string& target) {
  return target == kMetricsTarget || target == kHealthTarget || target == kReadyTarget;
}

HttpResponse HealthResponse(const HttpRequestHead& head) {
  if (head.method != "GET") return Text(405, "GET only\n");
  return Text(200, "serving\n");
}

HttpResponse OperationsEndpoints::Respond(const HttpRequestHead& head) {
  // Any method but GET, on any of the targets, falls through to HealthResponse and gets its 405.
  if (head.target == kHealthTarget || head.method != "GET") return HealthResponse(head);
  if (head.target == kReadyTarget) {
    std::string problem;
    // The identify store is checked only when it is separate. Short-circuiting leaves the first
    // failing store's reason in `problem`.
    if (!Ready(store_, &problem) || (identify_ != nullptr && !Ready(*identify_, &problem))) {
      return Text(503, "not ready: " + problem + "\n");
    }
    return Text(200, "ready\n");
  }
  StoreCounts counts;
  // A failed count only marks the store down in the scrape; the metrics are still served with 200,
  // and the counts come from the main store alone.
  counts.answered = store_.CountStoredRows(&counts.uploads, &counts.indexRows) == 0;
  return HttpResponse{200, kPrometheusContentType, FormatPrometheus(counters_, counts)};
}

}  // namespace harkwell_server
