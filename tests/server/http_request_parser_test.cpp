#include "server/http/http_request_parser.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

RequestState Parse(const std::string& text, HttpRequestHead* head = nullptr,
                   size_t maxBody = 100) {
  HttpRequestHead scratch;
  std::string problem;
  return ParseHttpRequest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), maxBody,
                          head ? head : &scratch, &problem);
}

TEST(HttpRequestParser, TakesWholeRequests) {
  HttpRequestHead head;
  ASSERT_EQ(Parse("GET /zomelo/zomelo-host HTTP/1.1\r\nHost: a:80\r\nConnection: close\r\n\r\n",
                  &head),
            RequestState::kComplete);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/zomelo/zomelo-host");
  EXPECT_EQ(head.contentLength, 0u);

  const std::string post = "POST /identify HTTP/1.1\r\ncontent-length:  5 \r\n\r\n";
  ASSERT_EQ(Parse(post + "{\"a\":", &head), RequestState::kComplete);
  EXPECT_EQ(head.headSize, post.size());
  EXPECT_EQ(head.contentLength, 5u);
  EXPECT_EQ(Parse("GET / HTTP/1.0\nHost: x\n\n"), RequestState::kComplete);
}

TEST(HttpRequestParser, WaitsForTheRest) {
  const std::string partial[] = {
      "",
      "GET /zomelo/zomelo-host HTTP/1.1\r\nHost: a",
      "GET /zomelo/zomelo-host HTTP/1.1\r\n\r",
      "POST /identify HTTP/1.1\r\nContent-Length: 5\r\n\r\n{\"a\"",
  };
  for (const std::string& text : partial) EXPECT_EQ(Parse(text), RequestState::kIncomplete) << text;
}

TEST(HttpRequestParser, RefusesMalformedAndOversizedRequests) {
  const std::string bad[] = {
      "\r\n\r\n",
      "GET\r\n\r\n",
      "GET /a\r\n\r\n",
      "GET /a HTTP/2.0\r\n\r\n",
      "GET a HTTP/1.1\r\n\r\n",
      "GET  /a HTTP/1.1\r\n\r\n",
      "G(T /a HTTP/1.1\r\n\r\n",
      "GET /a\x01 HTTP/1.1\r\n\r\n",
      "GET /a HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /a HTTP/1.1\r\n: empty name\r\n\r\n",
      "POST /identify HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST /identify HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /identify HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n",
      "POST /identify HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "POST /identify HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "POST /identify HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
      "GET /a HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'x'),
  };
  for (const std::string& text : bad)
    EXPECT_EQ(Parse(text), RequestState::kBad) << text.substr(0, 60);
}

}  // namespace
}  // namespace harkwell_server
