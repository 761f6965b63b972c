// The server's one thread of sockets: a poll loop over the two listening sockets (the HTTP
// port and the analysis port) and their connections. Each connection carries one request or
// message; the reply, if any, is sent and the connection closed. A connection silent for
// kIdleSeconds is dropped. Requests are handled on this thread as they complete.
#pragma once

#include <signal.h>

#include <string>

#include "server/http/http_service.h"
#include "server/protocol/analysis_protocol.h"
#include "server/store/record_store.h"

namespace harkwell_server {

constexpr int kIdleSeconds = 30;

struct ServerCounters {
  long lookups = 0;
  long queries = 0;
  long uploads = 0;
  long identifications = 0;
  long rejected = 0;
};

class ConnectionLoop {
 public:
  ConnectionLoop(RecordStore& store, Policy policy, HttpService& http)
      : store_(store), policy_(policy), http_(http) {}

  // Serves until `stop` is set (checked at least once a second): 0, or 1 when poll fails.
  int Run(int httpFd, int analysisFd, const volatile sig_atomic_t* stop);

  const ServerCounters& counters() const { return counters_; }

 private:
  struct Connection;
  void Reject(Connection& c, const std::string& what);
  void HandleHttp(Connection& c);
  void HandleMessage(Connection& c);

  RecordStore& store_;
  Policy policy_;
  HttpService& http_;
  ServerCounters counters_;
};

}  // namespace harkwell_server
