/*
 * Bounds each blocking network step by a WaitLimit, a monotonic deadline plus an optional stop
 * trigger. Waits are cut into slices of at most 100 ms; before each one NextSlice checks the
 * trigger and the deadline, so a stop is noticed within about 100 ms. connect, send and recv are
 * retried after poll reports the socket ready. Name resolution runs getaddrinfo on a detached
 * thread that shares a Resolution with the caller through a shared_ptr, so the caller can give up
 * at the deadline while the thread finishes later.
 */
#include "engine/network_wait.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/posix_thread.h"
#include "engine/trigger.h"

namespace brek::zomelo {

namespace {

constexpr int64_t kStopCheckMs = 100;  // how often a wait looks at the stop trigger

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Monotonic time, so changes to the wall clock cannot stretch or cut a deadline.
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Before each slice of a wait: -1 for a stop, ETIMEDOUT past the deadline, else 0 with the
// slice's length.
int NextSlice(const WaitLimit& limit, int* sliceMs) {
  if (limit.stop != nullptr && limit.stop->IsRaised()) return -1;
  const int64_t left = limit.deadlineMs - NowMs();
  if (left <= 0) return ETIMEDOUT;
  *sliceMs = int(std::min(left, kStopCheckMs));
  return 0;
}

// One name resolution, shared by the waiting caller and the resolver thread; the last of the
// two to let go frees it.
struct Resolution {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  int result = 0;
  sockaddr_in address{};
  char host[256];
};

void* Resolve(void* handle) {
  // Takes ownership of the heap handle, so this thread's reference is dropped when it returns.
  std::unique_ptr<std::shared_ptr<Resolution>> held(
      static_cast<std::shared_ptr<Resolution>*>(handle));
  Resolution& job = **held;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int result = getaddrinfo(job.host, nullptr, &hints, &found);
  std::lock_guard<std::mutex> hold(job.lock);
  job.result = result;
  if (result == 0) {
    // Copied under the lock before the list is freed; with AF_INET hints the first entry is an
    // IPv4 address.
    job.address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
  }
  job.done = true;
  job.finished.notify_one();
  return nullptr;
}

}  // namespace

WaitLimit WaitLimit::Within(Trigger* stop, int seconds) {
  return WaitLimit{stop, NowMs() + int64_t(seconds) * 1000};
}

int WaitForSocket(int fd, short events, const WaitLimit& limit) {
  for (;;) {
    int sliceMs = 0;
    if (int reason = NextSlice(limit, &sliceMs)) return reason;
    pollfd watched{fd, events, 0};
    int ready = poll(&watched, 1, sliceMs);
    if (ready > 0) return 0;
    // A slice that timed out (ready == 0) or an interrupted poll just loops back to the stop and
    // deadline check.
    if (ready < 0 && errno != EINTR) return errno;
  }
}

int ConnectWithin(int fd, const sockaddr_in& address, const WaitLimit& limit) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (int reason = WaitForSocket(fd, POLLOUT, limit)) return reason;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  // After POLLOUT, SO_ERROR gives the connect's own outcome: 0 on success, else its errno value.
  return error;
}

int SendWithin(int fd, const void* data, size_t size, const WaitLimit& limit) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (int reason = WaitForSocket(fd, POLLOUT, limit)) return reason;
  }
  return 0;
}

ssize_t ReceiveWithin(int fd, void* data, size_t size, const WaitLimit& limit, int* error) {
  for (;;) {
    ssize_t n = recv(fd, data, size, 0);
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      *error = errno;
      return -1;
    }
    if (int reason = WaitForSocket(fd, POLLIN, limit)) {
      *error = reason;
      return -1;
    }
  }
}

int ResolveWithin(const char* host, sockaddr_in* address, const WaitLimit& limit) {
  int sliceMs = 0;
  if (int reason = NextSlice(limit, &sliceMs)) return reason;
  auto job = std::make_shared<Resolution>();
  int length = snprintf(job->host, sizeof job->host, "%s", host);
  // A name that does not fit the 256-byte buffer is reported as unresolvable without starting a
  // thread.
  if (length < 0 || size_t(length) >= sizeof job->host) return EAI_NONAME;
  auto* handle = new std::shared_ptr<Resolution>(job);
  Thread resolver;
  if (resolver.Create(Resolve, handle) != 0) {
    delete handle;
    return EAI_AGAIN;
  }
  resolver.Detach();
  std::unique_lock<std::mutex> hold(job->lock);
  while (!job->done) {
    // Returning here leaves the detached thread running; its own reference keeps job alive until
    // it finishes.
    if (int reason = NextSlice(limit, &sliceMs)) return reason;
    job->finished.wait_for(hold, std::chrono::milliseconds(sliceMs));
  }
  if (job->result == 0) *address = job->address;
  return job->result;
}

}  // namespace brek::zomelo
