// The waits of the engine's network exchanges. Each ends when its socket is ready, when the
// stop trigger is raised, or at its deadline, whatever the peer does, so that a stop request
// ends any exchange within a fraction of a second.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace brek {
class Trigger;
}

namespace brek::zomelo {

// How long a wait may last: until a deadline on the monotonic clock, and not past a raise of
// `stop` (none when null).
struct WaitLimit {
  Trigger* stop;
  int64_t deadlineMs;

  // The limit `seconds` from now.
  static WaitLimit Within(Trigger* stop, int seconds);
};

// Each returns -1 when `stop` was raised and ETIMEDOUT when the deadline passed. Sockets are
// non-blocking.

// 0 when `fd` is ready for `events` (or has an error or hang-up to report), or an errno value.
int WaitForSocket(int fd, short events, const WaitLimit& limit);

// Connects `fd` to `address`: 0, or an errno value.
int ConnectWithin(int fd, const sockaddr_in& address, const WaitLimit& limit);

// Sends all `size` bytes: 0, or an errno value.
int SendWithin(int fd, const void* data, size_t size, const WaitLimit& limit);

// Receives what has come, at most `size` bytes: the count, 0 when the peer closed, or -1 with
// the reason in *error (-1, ETIMEDOUT or an errno value).
ssize_t ReceiveWithin(int fd, void* data, size_t size, const WaitLimit& limit, int* error);

// The first IPv4 address of `host` (port 0): 0, or a negative resolver (EAI_) value. The system
// resolver cannot be interrupted, so it runs on a thread of its own that is left to finish by
// itself when the wait ends first.
int ResolveWithin(const char* host, sockaddr_in* address, const WaitLimit& limit);

}  // namespace brek::zomelo
