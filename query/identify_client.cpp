/*
 * Sends one HTTP POST to /identify over a new TCP connection and returns the reply's status and
 * body. PostIdentify resolves the host and tries each resolved address until one connects. It
 * writes a request whose Connection: close header lets the reply end when the server closes the
 * connection, then reads until that close, bounded by kMaxResponseSize. The Socket guard closes
 * the descriptor on each return after the connection is made. Fail stores the problem text and
 * yields -1.
 */
#include "query/identify_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/http_request.h"

namespace harkwell_query {

namespace {

// Identification of a long query may take a while on a large index.
constexpr int kTimeoutSeconds = 60;

// Owns one descriptor and closes it when the guard leaves scope. Copying is deleted so that two
// guards never close the same descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int Fail(std::string* problem, const std::string& what) {
  *problem = what;
  return -1;
}

}  // namespace

int PostIdentify(const std::string& host, int port, const std::string& body, int* status,
                 std::string* response, std::string* problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  if (int err = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses)) {
    return Fail(problem, gai_strerror(err));
  }
  int connectError = 0;
  int fd = -1;
  // The loop stops at the first address that connects. connectError keeps the errno of the last
  // failed connect; if every socket() call failed it stays 0, and ECONNREFUSED is reported
  // instead.
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // With these timeouts, a recv that waits longer than kTimeoutSeconds fails with EAGAIN, which
    // the read loop reports as "no answer in time".
    timeval timeout{kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      connectError = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0) return Fail(problem, strerror(connectError ? connectError : ECONNREFUSED));
  Socket connection(fd);

  const std::string request = "POST /identify HTTP/1.1\r\nHost: " + host + ":" + service +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body;
  // send may write only part of the buffer, so it is repeated from `sent` until every byte is out.
  // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return Fail(problem, n < 0 ? strerror(errno) : "connection closed");
    sent += size_t(n);
  }
  std::vector<char> received;
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return Fail(problem, errno == EAGAIN ? "no answer in time" : strerror(errno));
    if (n == 0) break;
    received.insert(received.end(), chunk, chunk + n);
    // The limit counts the status line and headers as well, since `received` holds the whole
    // response.
    if (received.size() > kMaxResponseSize) return Fail(problem, "answer too long");
  }
  // The added NUL lets the head parser read the bytes as a C string. It is left out again by the
  // size() - 1 in both the offset check and the body length.
  received.push_back('\0');
  size_t bodyOffset = 0;
  // The parser writes into its buffer, so it gets a copy and `received` stays intact for cutting
  // out the body.
  std::vector<char> head(received);  // parsed in place
  if (brek::zomelo::ParseHttpResponseHead(head.data(), status, &bodyOffset) != 0 ||
      bodyOffset > received.size() - 1) {
    return Fail(problem, "the answer is not HTTP");
  }
  response->assign(received.data() + bodyOffset, received.size() - 1 - bodyOffset);
  return 0;
}

}  // namespace harkwell_query
