// A small, bounded parser of HTTP/1.1 requests as they arrive: the request line, the header
// lines (of which only Content-Length is used) and a body of Content-Length bytes. No chunked
// bodies, no continuation lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace harkwell_server {

// The request line and header lines together, up to the empty line.
constexpr size_t kMaxRequestHead = 8192;

struct HttpRequestHead {
  std::string method;
  std::string target;
  size_t headSize = 0;       // bytes up to and including the empty line
  size_t contentLength = 0;  // body bytes after the head
};

enum class RequestState { kIncomplete, kComplete, kBad };

// What the `size` bytes received so far make: a whole request (head filled), the start of one,
// or a request to answer with 400 (`problem` says why), among them one whose body would be
// longer than `maxBody`.
RequestState ParseHttpRequest(const uint8_t* bytes, size_t size, size_t maxBody,
                              HttpRequestHead* head, std::string* problem);

}  // namespace harkwell_server
