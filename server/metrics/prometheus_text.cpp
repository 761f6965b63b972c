/*
 * Builds the text exposition one family at a time into a single string. Family writes a family's
 * HELP and TYPE header and appends its samples. Counters and Gauge1 wrap it for the counter and
 * single-gauge cases. FormatPrometheus walks the counters, gauges, store counts and per-kind
 * latency snapshots in a fixed order. Every Family appends to the same string by reference, so
 * each must finish its samples before the next one writes its header, or samples would land under
 * the wrong family.
 */
#include "server/metrics/prometheus_text.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace harkwell_server {

namespace {

// One family: its HELP and TYPE lines, then its samples.
class Family {
 public:
  // Writing the header at construction puts it ahead of every sample of the family.
  Family(std::string* text, const char* name, const char* type, const char* help)
      : text_(*text), name_(name) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // `labels` as written between the braces, e.g. result="stored"; empty for none.
  void Sample(const std::string& labels, const std::string& value, const char* suffix = "") {
    // `suffix` lets one family emit a histogram's _bucket, _sum and _count series under its single
    // header.
    text_ += name_ + suffix;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
  void Sample(const std::string& labels, long value) { Sample(labels, std::to_string(value)); }

 private:
  // Borrowed: the string passed to the constructor must outlive the Family.
  std::string& text_;
  std::string name_;
};

std::string Number(double value) {
  char text[32];
  // %.9g keeps the bounds short: 0.00025 prints as "0.00025" and 1 as "1", so the le labels read
  // as they are written in kLatencyBounds.
  snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// A counter family with one sample per label value.
void Counters(std::string* text, const ServerCounters& counters, const char* name,
              const char* help, const char* label,
              std::initializer_list<std::pair<const char*, Counter>> samples) {
  Family family(text, name, "counter", help);
  for (const auto& [value, counter] : samples) {
    // A null label gives a bare sample for families with one unlabelled series; the pair's text is
    // then ignored.
    family.Sample(label == nullptr ? "" : std::string(label) + "=\"" + value + "\"",
                  counters.Get(counter));
  }
}

void Gauge1(std::string* text, const char* name, const char* help, long value) {
  // A temporary family is enough here, since its one sample is written before the statement ends.
  Family(text, name, "gauge", help).Sample("", value);
}

}  // namespace

std::string FormatPrometheus(const ServerCounters& c, const StoreCounts& store) {
  std::string text;
  Counters(&text, c, "harkwell_lookups_total", "Host lookups answered.", nullptr,
           {{"", Counter::kLookups}});
  Counters(&text, c, "harkwell_queries_total", "Want queries answered, or failed by the store.",
           "result",
           {{"answered", Counter::kQueries}, {"store_failure", Counter::kQueryStoreFailures}});
  Counters(&text, c, "harkwell_uploads_total", "Uploads whole on arrival, by what became of them.",
           "result",
           {{"stored", Counter::kUploadsStored},
            {"duplicate", Counter::kDuplicateUploads},
            {"malformed_record", Counter::kMalformedRecords},
            {"store_failure", Counter::kUploadStoreFailures}});
  Counters(&text, c, "harkwell_identifications_total",
           "Identification requests, by answer or refusal.", "result",
           {{"answered", Counter::kIdentificationsAnswered},
            {"empty", Counter::kIdentificationsEmpty},
            {"bad_request", Counter::kBadIdentifyRequests},
            {"over_budget", Counter::kIdentifyOverBudget},
            {"over_memory", Counter::kIdentifyOverMemory},
            {"store_failure", Counter::kIdentifyStoreFailures}});
  Counters(&text, c, "harkwell_malformed_messages_total",
           "Analysis protocol messages refused as malformed or too long.", nullptr,
           {{"", Counter::kMalformedMessages}});
  Counters(&text, c, "harkwell_http_requests_refused_total",
           "HTTP requests refused other than identification: unreadable, too long, of an"
           " unknown target or method.",
           nullptr, {{"", Counter::kRefusedHttpRequests}});
  Counters(&text, c, "harkwell_connections_refused_total",
           "Connections closed before their request was answered, by reason.", "reason",
           {{"connection_cap", Counter::kOverConnectionCap},
            {"rate_limit", Counter::kOverRateLimit},
            {"memory_cap", Counter::kOverMemoryCap},
            {"timeout", Counter::kTimedOut},
            {"cut_short", Counter::kCutShort},
            {"bad_proxy_header", Counter::kBadProxyHeaders},
            {"address_limit", Counter::kOverAddressLimit}});

  Gauge1(&text, "harkwell_open_connections", "Client connections open.",
         c.Get(Gauge::kOpenConnections));
  Gauge1(&text, "harkwell_held_bytes",
         "Bytes held for requests, messages and answers, and reserved by identifications.",
         c.Get(Gauge::kHeldBytes));
  Gauge1(&text, "harkwell_queued_jobs", "Whole requests and messages waiting for a worker.",
         c.Get(Gauge::kQueuedJobs));
  Gauge1(&text, "harkwell_busy_workers", "Workers doing a job.", c.Get(Gauge::kBusyWorkers));
  Gauge1(&text, "harkwell_workers", "Workers started.", c.Get(Gauge::kWorkers));
  Gauge1(&text, "harkwell_store_up", "Whether the store answered this scrape.",
         store.answered ? 1 : 0);
  // The row counts appear only when the store answered, so a failed count is never shown as a real
  // zero.
  if (store.answered) {
    Gauge1(&text, "harkwell_stored_uploads", "Uploads in the store.", long(store.uploads));
    Gauge1(&text, "harkwell_stored_index_rows", "Rows of the event index.",
           long(store.indexRows));
  }

  // One family serves all four kinds, so HELP and TYPE appear once and the kind label tells the
  // series apart.
  Family latency(&text, "harkwell_request_duration_seconds", "histogram",
                 "Time from a request or message being whole to its answer being ready.");
  const std::pair<const char*, RequestKind> kinds[] = {{"lookup", RequestKind::kLookup},
                                                       {"query", RequestKind::kQuery},
                                                       {"upload", RequestKind::kUpload},
                                                       {"identify", RequestKind::kIdentify}};
  for (const auto& [name, kind] : kinds) {
    // All of a kind's series come from this one snapshot, so its buckets, sum and count are read
    // together.
    const LatencySnapshot snapshot = c.Latency(kind);
    const std::string label = std::string("kind=\"") + name + "\"";
    for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
      latency.Sample(label + ",le=\"" + Number(kLatencyBounds[i]) + "\"",
                     std::to_string(snapshot.cumulative[i]), "_bucket");
    }
    // The +Inf bucket is the whole count, which also holds observations above the last bound that
    // no finite bucket includes.
    latency.Sample(label + ",le=\"+Inf\"", std::to_string(snapshot.count), "_bucket");
    latency.Sample(label, Number(snapshot.sumSeconds), "_sum");
    latency.Sample(label, std::to_string(snapshot.count), "_count");
  }
  return text;
}

}  // namespace harkwell_server
