/*
 * A small HTTP/1.1 client on the deadline-bounded socket helpers. SendHttpRequest resolves,
 * connects and writes the request line and headers. HttpRequest then reads the reply into one work
 * buffer, parses the status line and header in place, and passes the body to a TextBuffer that
 * keeps only what fits. Every step honours the same WaitLimit.
 */
#include "engine/http_request.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brek {

void TextBuffer::Append(const char* bytes, uint32_t count) {
  uint32_t room = capacity - length;
  // Copies at most the room left: a 100-byte append with 30 bytes of room keeps the first 30 and
  // drops the rest, so length never exceeds capacity.
  uint32_t n = count < room ? count : room;
  memcpy(data + length, bytes, n);
  length += n;
}

}  // namespace brek

namespace brek::zomelo {

namespace {

const char* MethodWord(int method) { return method == kHttpPut ? "PUT" : "GET"; }

}  // namespace

int SendHttpRequest(const char* host, int port, int method, const char* path,
                    const char* extraHeader, int* socketFd, const WaitLimit& limit, char* work,
                    size_t workSize) {
  sockaddr_in address{};
  if (int err = ResolveWithin(host, &address, limit)) return err;
  address.sin_port = htons(uint16_t(port));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  *socketFd = fd;
  if (int err = ConnectWithin(fd, address, limit)) return err;
  snprintf(work, workSize, "%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n%s\r\n",
           MethodWord(method), path, host, port, extraHeader ? extraHeader : "");
  return SendWithin(fd, work, strlen(work), limit);
}

int ParseHttpResponseHead(char* response, int* status, size_t* bodyOffset) {
  char* save = nullptr;
  char* token = strtok_r(response, " ", &save);
  if (token == nullptr || (strncmp(token, "HTTP", 4) != 0 && strncmp(token, "ICY", 3) != 0)) {
    return -1;
  }
  token = strtok_r(nullptr, " ", &save);
  if (token == nullptr) return -1;
  int number = 0;
  if (sscanf(token, "%d", &number) != 1) return -1;
  if (status != nullptr) *status = number;
  // Consumes the reason phrase; each later token is one header line still ending in \r.
  if (strtok_r(nullptr, "\n", &save) == nullptr) return -1;  // the rest of the status line
  for (;;) {
    token = strtok_r(nullptr, "\n", &save);
    if (token == nullptr) return -1;
    if (strcmp(token, "\r") == 0) break;  // the empty line that ends the header
  }
  *bodyOffset = size_t(token - response) + 2;
  return 0;
}

int HttpRequest(const char* host, int port, int method, const char* path,
                const char* extraHeader, int* status, TextBuffer* body, const WaitLimit& limit) {
  char work[kHttpWorkBufferSize];
  int fd = -1;
  struct Closer {
    int* fd;
    ~Closer() {
      if (*fd >= 0) close(*fd);
    }
  } closer{&fd};
  if (int err = SendHttpRequest(host, port, method, path, extraHeader, &fd, limit, work,
                                sizeof work)) {
    return err;
  }
  int error = 0;
  size_t received = 0;
  bool full = false;
  for (;;) {
    ssize_t n =
        ReceiveWithin(fd, work + received, kHttpWorkBufferSize - 1 - received, limit, &error);
    if (n < 0) return error;
    if (n == 0) break;
    received += size_t(n);
    // A full buffer means more may follow; the rest is read below straight into the body.
    if (received == kHttpWorkBufferSize - 1) {
      full = true;
      break;
    }
  }
  work[received] = '\0';
  int number = 0;
  size_t bodyOffset = 0;
  if (ParseHttpResponseHead(work, &number, &bodyOffset) != 0) return -1;
  if (status != nullptr) *status = number;
  if (bodyOffset < received) body->Append(work + bodyOffset, uint32_t(received - bodyOffset));
  if (full) {
    for (;;) {
      // The head is already parsed, so the whole buffer can be reused for body bytes.
      ssize_t n = ReceiveWithin(fd, work, kHttpWorkBufferSize, limit, &error);
      if (n < 0) return error;
      if (n == 0) break;
      body->Append(work, uint32_t(n));
    }
  }
  body->Terminate();
  return 0;
}

}  // namespace brek::zomelo
