// What the server answers on its HTTP port: the engine's host lookup
// (GET /zomelo/zomelo-host, answered with the advertised host name) and identification
// (POST /identify, wire/identify_format.h). Every response closes the connection.
#pragma once

#include <string>

#include "server/http/http_request_parser.h"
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
  HttpService(std::string advertise, RecordStore& store)
      : advertise_(std::move(advertise)), store_(store) {}

  // The response to a whole request whose body is `body` (head.contentLength bytes); `note`
  // receives a line for the server's log.
  HttpResponse Respond(const HttpRequestHead& head, const uint8_t* body, std::string* note);

 private:
  HttpResponse Identify(const uint8_t* body, size_t size, std::string* note);

  std::string advertise_;
  RecordStore& store_;
};

}  // namespace harkwell_server
