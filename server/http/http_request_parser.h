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

// One request read as its bytes arrive, as ParseHttpRequest reads it whole, but each byte of
// the head looked at once: the search for the head's end goes on from where it stopped, the
// head is parsed once, when it is whole, and then only the body's bytes are counted. A client
// that sends its head a byte at a time costs no more than one that sends it at once.
class HttpRequestReader {
 public:
  explicit HttpRequestReader(size_t maxBody) : maxBody_(maxBody) {}

  // What the request's first `size` bytes make. `bytes` starts with the bytes of the calls
  // before, unchanged: they are not read again.
  RequestState Read(const uint8_t* bytes, size_t size, std::string* problem);
  // The head, once Read has found it whole.
  const HttpRequestHead& head() const { return head_; }

 private:
  size_t maxBody_;
  size_t searched_ = 0;   // bytes searched for the head's end, but for the last two
  HttpRequestHead head_;  // headSize 0 until the head is whole
};

}  // namespace harkwell_server
