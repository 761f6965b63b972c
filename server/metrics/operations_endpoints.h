// What the server tells whoever runs it, over HTTP: GET /metrics (prometheus_text.h),
// GET /healthz (the process serves) and GET /readyz (its stores answer; 503 when not). They are
// answered on the HTTP port, or only on the port of --metrics-listen when it is given.
#pragma once

#include <string>

#include "server/http/http_request_parser.h"
#include "server/http/http_service.h"
#include "server/metrics/server_counters.h"
#include "server/store/record_store.h"

namespace harkwell_server {

inline constexpr const char* kMetricsTarget = "/metrics";
inline constexpr const char* kHealthTarget = "/healthz";
inline constexpr const char* kReadyTarget = "/readyz";

bool IsOperationsTarget(const std::string& target);

// The answer to /healthz, which the event loop gives itself: it says the process serves even
// while every worker waits on a store.
HttpResponse HealthResponse(const HttpRequestHead& head);

// /metrics and /readyz, which ask the stores: answered by a worker, with its own stores.
class OperationsEndpoints {
 public:
  // `identify` is the store identification reads when it is not `store`, else null.
  OperationsEndpoints(const ServerCounters& counters, RecordStore& store, RecordStore* identify)
      : counters_(counters), store_(store), identify_(identify) {}

  // The response to a request of one of the operations targets.
  HttpResponse Respond(const HttpRequestHead& head);

 private:
  const ServerCounters& counters_;
  RecordStore& store_;
  RecordStore* identify_;
};

}  // namespace harkwell_server
