/*
 * Tests HttpRequest against loopback peers. OneShotServer accepts one connection, records the
 * first chunk of the request and writes back a canned response. Ask wraps one call into an Answer
 * holding the result, the status and the body text. The cases check the exact GET that is sent,
 * how status lines, headers and bodies of various sizes are parsed, that a refused connection
 * returns its errno value, and that TextBuffer truncates and terminates.
 */
#include "engine/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace brek::zomelo {
namespace {

// A loopback server that answers one connection with `response` and closes.
class OneShotServer {
 public:
  // The address is zero-initialised, so its port is 0 and bind lets the kernel pick a free port;
  // getsockname then reads that port back into port_.
  explicit OneShotServer(std::string response) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 1);
    // The thread captures response by value, so the text outlives the constructor's argument. It
    // makes only one recv, so a request longer than 4096 bytes, or one split across segments, is
    // recorded only in part.
    thread_ = std::thread([this, response] {
      int conn = accept(fd_, nullptr, nullptr);
      char request[4096];
      ssize_t n = recv(conn, request, sizeof request, 0);
      request_.assign(request, n > 0 ? size_t(n) : 0);
      // The loop is needed because send may write less than asked. MSG_NOSIGNAL makes a peer that
      // already closed show up as an error return instead of raising SIGPIPE.
      for (size_t sent = 0; sent < response.size();) {
        ssize_t m = send(conn, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) break;
        sent += size_t(m);
      }
      close(conn);
    });
  }
  ~OneShotServer() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Joining first guarantees the thread has finished writing request_. The empty replacement
  // thread keeps thread_ joinable, so the destructor's join still has a thread to join.
  const std::string& request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

struct Answer {
  int result;
  int status;
  std::string body;
};

// The storage is zero-filled, so the body read back through c_str ends at the first NUL. The body
// is taken only when the result is 0, so a failing call yields an empty string whatever was
// written.
Answer Ask(const std::string& response, uint32_t storage = 64) {
  OneShotServer server(response);
  std::string text(storage, '\0');
  TextBuffer body;
  body.Init(text.data(), storage);
  int status = -1;
  // status starts at -1, so a call that never writes it is visible as -1.
  int result = HttpRequest("127.0.0.1", server.port(), kHttpGet, "/zomelo/zomelo-host", nullptr,
                           &status, &body, WaitLimit::Within(nullptr, 5));
  return Answer{result, status, result == 0 ? std::string(text.c_str()) : ""};
}

TEST(HttpRequest, TheRequestIsTheFixedGet) {
  OneShotServer server("HTTP/1.1 200 OK\r\n\r\nx");
  char text[64];
  TextBuffer body;
  body.Init(text, sizeof text);
  ASSERT_EQ(HttpRequest("127.0.0.1", server.port(), kHttpGet, "/zomelo/zomelo-host", nullptr,
                        nullptr, &body, WaitLimit::Within(nullptr, 5)),
            0);
  // The exact bytes are checked: the request line, a Host header carrying the port, Connection:
  // close, and the blank line that ends the header.
  EXPECT_EQ(server.request(), "GET /zomelo/zomelo-host HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.port()) +
                                  "\r\nConnection: close\r\n\r\n");
}

TEST(HttpRequest, Responses) {
  // longHeader puts more than 4096 header bytes before the body and must fail. longBody has a
  // 5000-byte body and succeeds once storage is 8192.
  const std::string longHeader = "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'h') + "\r\n\r\nb";
  const std::string longBody = "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'b');
  struct Case {
    const char* name;
    std::string response;
    Answer expected;
    // With the default 64 bytes the body keeps 63 characters plus the terminator, as the "cut to
    // 63" case shows.
    uint32_t storage = 64;
  } cases[] = {
      {"HTTP/1.0 with header lines", "HTTP/1.0 200 OK\r\nServer: x\r\nA: b\r\n\r\nanalysis.example",
       {0, 200, "analysis.example"}},
      {"ICY status line", "ICY 200 OK\r\n\r\nhost", {0, 200, "host"}},
      {"a line feed stays in the body", "HTTP/1.1 200 OK\r\n\r\nhost\n", {0, 200, "host\n"}},
      {"404 is not an error of the client", "HTTP/1.1 404 Not Found\r\n\r\nno", {0, 404, "no"}},
      {"64-byte body cut to 63", "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'x'),
       {0, 200, std::string(63, 'x')}},
      {"empty body", "HTTP/1.1 200 OK\r\n\r\n", {0, 200, ""}},
      {"header past 4095 bytes", longHeader, {-1, -1, ""}},
      {"response longer than 4095 bytes", longBody, {0, 200, std::string(5000, 'b')}, 8192},
      {"garbage", "hello there\r\n\r\n", {-1, -1, ""}},
      {"no status number", "HTTP/1.1 OK\r\n\r\nx", {-1, -1, ""}},
      {"header never ends", "HTTP/1.1 200 OK\r\nA: b\r\n", {-1, 200, ""}},
      {"nothing at all", "", {-1, -1, ""}},
  };
  // Status and body are compared only when success is expected, because a failed call leaves
  // whatever status it had parsed so far, such as 200 for a header that never ends.
  for (const auto& c : cases) {
    Answer got = Ask(c.response, c.storage);
    EXPECT_EQ(got.result, c.expected.result) << c.name;
    if (c.expected.result == 0) {
      EXPECT_EQ(got.status, c.expected.status) << c.name;
      EXPECT_EQ(got.body, c.expected.body) << c.name;
    }
  }
}

// Nothing listens on loopback port 1, so the connect is refused and the result is ECONNREFUSED
// itself rather than -1.
TEST(HttpRequest, AnUnreachableServerIsAnErrnoValue) {
  char text[64];
  TextBuffer body;
  body.Init(text, sizeof text);
  EXPECT_EQ(HttpRequest("127.0.0.1", 1, kHttpGet, "/", nullptr, nullptr, &body,
                        WaitLimit::Within(nullptr, 5)),
            ECONNREFUSED);
}

// Capacity 4 holds three characters plus the terminator: "ab" fits whole, only "c" of "cdef" fits,
// and the rest is dropped.
TEST(TextBuffer, KeepsWhatFitsAndTerminates) {
  char storage[4];
  TextBuffer buffer;
  buffer.Init(storage, sizeof storage);
  buffer.Append("ab", 2);
  buffer.Append("cdef", 4);
  buffer.Terminate();
  EXPECT_STREQ(storage, "abc");
}

}  // namespace
}  // namespace brek::zomelo
