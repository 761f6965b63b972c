// The metrics text: histogram buckets are cumulative and hold what equals their bound, counters
// carry their labels, and the store's counts appear only when it answered.
#include "server/metrics/prometheus_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace harkwell_server {
namespace {

// The value of the sample line that starts with `name` (labels included), or "absent".
std::string Sample(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return "absent";
}

TEST(PrometheusText, HistogramBucketsAreCumulativeAndIncludeTheirBound) {
  ServerCounters counters;
  for (double seconds : {0.0, 0.0001, 0.00011, 0.001, 0.7, 2.5, 3.0, 1e300}) {
    counters.Observe(RequestKind::kIdentify, seconds);
  }
  counters.Observe(RequestKind::kQuery, 0.002);
  const std::string text = FormatPrometheus(counters, StoreCounts{});
  const std::string identify = "harkwell_request_duration_seconds_bucket{kind=\"identify\",le=";
  const struct {
    const char* le;
    const char* count;
  } kBuckets[] = {{"0.0001", "2"}, {"0.00025", "3"}, {"0.001", "4"}, {"0.5", "4"},
                  {"1", "5"},      {"2.5", "6"},     {"+Inf", "8"}};
  for (const auto& bucket : kBuckets) {
    EXPECT_EQ(Sample(text, identify + "\"" + bucket.le + "\"}"), bucket.count) << bucket.le;
  }
  EXPECT_EQ(Sample(text, "harkwell_request_duration_seconds_count{kind=\"identify\"}"), "8");
  EXPECT_EQ(Sample(text, "harkwell_request_duration_seconds_count{kind=\"query\"}"), "1");
  EXPECT_EQ(Sample(text, "harkwell_request_duration_seconds_sum{kind=\"query\"}"), "0.002");
  EXPECT_EQ(Sample(text, "harkwell_request_duration_seconds_count{kind=\"upload\"}"), "0");
}

TEST(PrometheusText, CountersGaugesAndTheStore) {
  ServerCounters counters;
  counters.Add(Counter::kUploadsStored, 3);
  counters.Add(Counter::kUploadStoreFailures);
  counters.Add(Counter::kIdentificationsEmpty, 2);
  counters.Add(Counter::kTimedOut);
  counters.Set(Gauge::kOpenConnections, 7);
  std::string text = FormatPrometheus(counters, StoreCounts{});
  const struct {
    const char* sample;
    const char* value;
  } kSamples[] = {
      {"harkwell_uploads_total{result=\"stored\"}", "3"},
      {"harkwell_uploads_total{result=\"store_failure\"}", "1"},
      {"harkwell_uploads_total{result=\"duplicate\"}", "0"},
      {"harkwell_identifications_total{result=\"empty\"}", "2"},
      {"harkwell_connections_refused_total{reason=\"timeout\"}", "1"},
      {"harkwell_lookups_total", "0"},
      {"harkwell_open_connections", "7"},
      {"harkwell_store_up", "0"},
      {"harkwell_stored_uploads", "absent"},
  };
  for (const auto& s : kSamples) EXPECT_EQ(Sample(text, s.sample), s.value) << s.sample;
  EXPECT_NE(text.find("# TYPE harkwell_uploads_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE harkwell_request_duration_seconds histogram\n"), std::string::npos);

  text = FormatPrometheus(counters, StoreCounts{true, 12, 3456});
  EXPECT_EQ(Sample(text, "harkwell_store_up"), "1");
  EXPECT_EQ(Sample(text, "harkwell_stored_uploads"), "12");
  EXPECT_EQ(Sample(text, "harkwell_stored_index_rows"), "3456");
  // The printed counters keep their names, the finer ones summed.
  EXPECT_EQ(counters.Format(),
            "harkwell-server: accepted: 0 lookups, 0 queries, 3 uploads stored, 0 duplicate"
            " uploads, 2 identifications\nharkwell-server: refused: 0 malformed messages, 0"
            " malformed records, 1 store failures, 0 refused HTTP requests, 0 over the"
            " connection cap, 0 over the rate limit, 0 over the memory cap, 1 timed out, 0 cut"
            " short, 0 bad PROXY headers, 0 over the work budget, 0 over the limit per address, 0"
            " identifications over the memory cap\n");
}

}  // namespace
}  // namespace harkwell_server
