// The HTTP client of identification: one POST /identify per connection.
#pragma once

#include <string>

namespace harkwell_query {

// Response bodies longer than this are refused.
constexpr size_t kMaxResponseSize = 1 << 20;

// Sends `body` to http://host:port/identify and reads the whole response: 0 with `status` and
// `response` (the body); otherwise -1 with `problem` saying what failed (the server could not
// be reached, did not answer in time, or answered something that is not HTTP).
int PostIdentify(const std::string& host, int port, const std::string& body, int* status,
                 std::string* response, std::string* problem);

}  // namespace harkwell_query
