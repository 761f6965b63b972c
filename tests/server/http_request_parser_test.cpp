/*
 * Tests ParseHttpRequest, which judges all the bytes received so far as a complete, incomplete or
 * bad request and fills in the head, and HttpRequestReader, which is handed the same growing
 * buffer again and again. The reader must give the parser's state at every step and the same head
 * at the end. It must also not re-examine bytes it has already searched or parsed. A body cap of
 * 100 bytes is used throughout.
 */
#include "server/http/http_request_parser.h"

#include <gtest/gtest.h>

namespace harkwell_server {
namespace {

// With no head asked for, a scratch head takes the result, and the body cap defaults to 100 bytes.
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
  // The request is complete only once its 5 body bytes are present, and headSize excludes the
  // body. The lowercase header name and the spaces around its value are accepted.
  ASSERT_EQ(Parse(post + "{\"a\":", &head), RequestState::kComplete);
  EXPECT_EQ(head.headSize, post.size());
  EXPECT_EQ(head.contentLength, 5u);
  // Bare LF line endings are accepted as well.
  EXPECT_EQ(Parse("GET / HTTP/1.0\nHost: x\n\n"), RequestState::kComplete);
}

TEST(HttpRequestParser, WaitsForTheRest) {
  // The cases are empty input, a head with no blank line, a head one LF short of its end, and a
  // body with 4 of its 5 bytes.
  const std::string partial[] = {
      "",
      "GET /zomelo/zomelo-host HTTP/1.1\r\nHost: a",
      "GET /zomelo/zomelo-host HTTP/1.1\r\n\r",
      "POST /identify HTTP/1.1\r\nContent-Length: 5\r\n\r\n{\"a\"",
  };
  for (const std::string& text : partial) EXPECT_EQ(Parse(text), RequestState::kIncomplete) << text;
}

TEST(HttpRequestParser, RefusesMalformedAndOversizedRequests) {
  // The request line needs a method of token characters, single spaces, a target starting with '/'
  // and no control bytes, and version 1.0 or 1.1. A header line needs a colon and a name. Chunked
  // encoding, a Content-Length that is signed, not an integer, overflowing, given twice or over
  // the 100-byte cap are refused, as is a head longer than kMaxRequestHead even before its end
  // arrives.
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

// Fed in pieces of every size, the reader says at each step what the parser says of the bytes
// so far, and ends with the same head.
TEST(HttpRequestReader, ReadsAsTheParserDoesWhateverThePieces) {
  // The list includes a head ending in CRLF then LF, and refused requests, so that bad states are
  // compared step by step too.
  const std::string requests[] = {
      "GET /zomelo/zomelo-host HTTP/1.1\r\nHost: a:80\r\nConnection: close\r\n\r\n",
      "POST /identify HTTP/1.1\r\ncontent-length:  5 \r\n\r\n{\"a\":",
      "GET / HTTP/1.0\nHost: x\n\n",
      "GET / HTTP/1.1\r\n\n",
      "POST /identify HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
      "GET /a HTTP/2.0\r\n\r\n",
      "GET /a HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'x'),
  };
  for (const std::string& text : requests) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (const size_t piece : {1, 2, 3, 5, 7, 64, 997}) {
      if (text.size() > 1000 && piece < 64) continue;  // the parser, asked at every step, is slow
      HttpRequestReader reader(100);
      std::string problem;
      RequestState state = RequestState::kIncomplete;
      // Each step passes the buffer from its start up to `size`, growing by `piece`, as a
      // connection's receive buffer would.
      for (size_t size = std::min(piece, text.size()); state == RequestState::kIncomplete;
           size = std::min(size + piece, text.size())) {
        HttpRequestHead head;
        state = reader.Read(bytes, size, &problem);
        ASSERT_EQ(state, ParseHttpRequest(bytes, size, 100, &head, &problem))
            << text.substr(0, 40) << " in pieces of " << piece << ", at " << size;
        // Once the whole text has been passed, size can grow no further, so a state still
        // incomplete would otherwise repeat forever.
        if (size == text.size()) break;
      }
      // Only complete requests have a head to compare.
      if (state != RequestState::kComplete) continue;
      HttpRequestHead head;
      ParseHttpRequest(bytes, text.size(), 100, &head, &problem);
      EXPECT_EQ(reader.head().method, head.method) << text;
      EXPECT_EQ(reader.head().target, head.target) << text;
      EXPECT_EQ(reader.head().headSize, head.headSize) << text;
      EXPECT_EQ(reader.head().contentLength, head.contentLength) << text;
    }
  }
}

// Bytes already read are not read again: neither searched a second time for the head's end,
// nor parsed a second time once the head was whole.
TEST(HttpRequestReader, ReadsEachByteOfTheHeadOnce) {
  std::string problem;
  std::string text = "GET /a HTTP/1.1\r\nHost: x\r\n";
  HttpRequestReader searching(100);
  auto read = [&](HttpRequestReader& reader) {
    return reader.Read(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &problem);
  };
  ASSERT_EQ(read(searching), RequestState::kIncomplete);
  // The "Host: x" line already searched becomes newlines, which would end the head if searched
  // again, so the reader must still report incomplete.
  text.replace(16, 7, "\n\n\n\n\n\n\n");  // "Host: x", searched already
  text += "X: y";
  EXPECT_EQ(read(searching), RequestState::kIncomplete);
  text += "\r\n\r\n";
  EXPECT_EQ(read(searching), RequestState::kComplete);

  text = "POST /identify HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  HttpRequestReader parsed(100);
  ASSERT_EQ(read(parsed), RequestState::kIncomplete);
  const size_t headSize = text.size();
  // The head was already parsed while waiting for the body, so the altered method must go unseen
  // and the head must stay POST with its first size.
  text.replace(0, 4, "P(ST");  // parsed already
  text += "{}{}";
  EXPECT_EQ(read(parsed), RequestState::kComplete);
  EXPECT_EQ(parsed.head().method, "POST");
  EXPECT_EQ(parsed.head().headSize, headSize);
}

}  // namespace
}  // namespace harkwell_server
