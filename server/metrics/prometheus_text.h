// The server's metrics in Prometheus' text exposition format (version 0.0.4): every counter as
// harkwell_..._total, the levels as gauges, the store's counts, and one latency histogram per
// kind of request (harkwell_request_duration_seconds, labelled kind).
#pragma once

#include <cstdint>
#include <string>

#include "server/metrics/server_counters.h"

namespace harkwell_server {

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// What the store said when asked for the scrape; harkwell_store_up tells whether it answered,
// and its counts are left out when it did not.
struct StoreCounts {
  bool answered = false;
  int64_t uploads = 0;
  int64_t indexRows = 0;
};

std::string FormatPrometheus(const ServerCounters& counters, const StoreCounts& store);

}  // namespace harkwell_server
