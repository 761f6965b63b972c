// What the server answers on its HTTP port: the engine's host lookup
// (GET /zomelo/zomelo-host, answered with the advertised host name) and identification
// (POST /identify, wire/identify_format.h). Every response closes the connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "server/http/http_request_parser.h"
#include "server/identify/work_budget.h"
#include "server/store/record_store.h"

namespace harkwell_server {

inline constexpr const char* kLookupTarget = "/zomelo/zomelo-host";
inline constexpr const char* kIdentifyTarget = "/identify";

struct HttpResponse {
  int status;
  std::string contentType;
  std::string body;
};

// The response's bytes: status line, Content-Type, Content-Length, Connection: close, body.
std::string FormatHttpResponse(const HttpResponse& response);

// A 400 response for a request that could not be parsed.
HttpResponse BadRequest(const std::string& problem);

class HttpService {
 public:
  // An identification that takes more than `identifyCpuSeconds` of CPU time (0: no limit), or
  // would build more than `memory` (null: not counted) has room for, is given up and answered
  // 503.
  HttpService(std::string advertise, RecordStore& store,
              double identifyCpuSeconds = kIdentifyCpuSeconds, HeldMemory* memory = nullptr)
      : advertise_(std::move(advertise)),
        store_(store),
        identifyCpuSeconds_(identifyCpuSeconds),
        memory_(memory) {}

  // The response to a whole request whose body is `body` (head.contentLength bytes); `note`
  // receives a line for the server's log. Once `abandoned` (null: never) is set, an
  // identification is given up at its next look at its budget. An identification's memory
  // counts as `holder`'s; `spentBy` (null: not wanted) receives what, if anything, spent its
  // budget.
  HttpResponse Respond(const HttpRequestHead& head, const uint8_t* body, std::string* note,
                       std::shared_ptr<const std::atomic<bool>> abandoned = nullptr,
                       MemoryHolder holder = {}, WorkBudget::Spent* spentBy = nullptr);

 private:
  HttpResponse Identify(const uint8_t* body, size_t size, std::string* note, WorkBudget* budget);

  std::string advertise_;
  RecordStore& store_;
  double identifyCpuSeconds_;
  HeldMemory* memory_;
};

}  // namespace harkwell_server
