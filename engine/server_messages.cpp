#include "engine/server_messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/network_wait.h"
#include "engine/trigger.h"

namespace brek::zomelo {

namespace {

// Each connect, send and receive may wait this long, as the sockets' time-outs did.
constexpr int kExchangeTimeoutSeconds = 10;

WaitLimit ExchangeLimit(Trigger& stop) { return WaitLimit::Within(&stop, kExchangeTimeoutSeconds); }

int NewSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Closes the socket when the exchange ends, however it ends.
class Socket {
 public:
  Socket() : fd_(NewSocket()) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int QueryBatch(const sockaddr_in& server, uint8_t* query, int n, Trigger& stop, uint8_t* reply,
               int* socketFd) {
  int fd = NewSocket();
  if (fd < 0) return errno;
  *socketFd = fd;
  if (int err = ConnectWithin(fd, server, ExchangeLimit(stop))) return err;
  PutU32BE(query + 4, uint32_t(8 * n));
  const size_t total = kMessageHeaderSize + 8 * size_t(n);
  if (SendWithin(fd, query, total, ExchangeLimit(stop)) != 0) return -1;
  const size_t expected = QueryReplySize(n);
  size_t received = 0;
  while (received < expected) {
    int error = 0;
    ssize_t got = ReceiveWithin(fd, reply + received, expected - received, ExchangeLimit(stop),
                                &error);
    if (stop.IsRaised()) return -1;
    if (got <= 0) return -1;  // closed early, failed, or silent past the time-out
    received += size_t(got);
  }
  close(fd);
  *socketFd = -1;
  return IsQueryReplyHeader(reply) ? 0 : -1;
}

int UploadRecord(const sockaddr_in& server, FILE* record, uint32_t size, Trigger& stop) {
  std::vector<uint8_t> message(kMessageHeaderSize + size);
  FillMessageHeader(message.data(), kUploadMessage, size);
  rewind(record);
  errno = 0;
  if (fread(message.data() + kMessageHeaderSize, 1, size, record) != size) {
    return errno ? errno : EIO;  // never report a record as sent that was not read whole
  }
  Socket socket;
  if (socket.fd() < 0) return errno;
  int connectError = ConnectWithin(socket.fd(), server, ExchangeLimit(stop));
  if (stop.IsRaised()) return -1;
  if (connectError != 0) return connectError;
  int sendError = SendWithin(socket.fd(), message.data(), message.size(), ExchangeLimit(stop));
  if (stop.IsRaised()) return -1;
  return sendError;
}

}  // namespace brek::zomelo
