// The server's one thread of sockets: an epoll loop over the listening sockets (the HTTP port,
// the analysis port and, when asked for, a port of its own for metrics and probes) and their
// connections. Each connection carries one request or
// message: the loop reads it whole, hands it to the worker pool, sends the answer, if any, and
// closes the connection. It keeps the limits of ServerLimits: a connection over the cap or the
// rate limit is accepted and closed at once, one that is too slow or would hold too much memory
// is closed, and running out of file descriptors never leaves a connection queued to wake the
// loop again and again.
#pragma once

#include <chrono>
#include <cstddef>
#include <unordered_map>

#include "server/net/rate_limiter.h"
#include "server/metrics/server_counters.h"
#include "server/net/held_memory.h"
#include "server/net/server_limits.h"
#include "server/net/spare_descriptor.h"
#include "server/net/worker_pool.h"

namespace harkwell_server {

class ConnectionLoop {
 public:
  // `memory` is the held-bytes total the loop shares with the workers' identifications: its
  // cap is limits.maxHeldBytes.
  ConnectionLoop(WorkerPool& pool, const ServerLimits& limits, ServerCounters& counters,
                 HeldMemory& memory);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Serves until SIGINT or SIGTERM arrives on `signalFd` (a signalfd; SIGUSR1 prints the
  // counters), then finishes the jobs under way: 0, or 1 when epoll fails. With `metricsFd`
  // (-1 for none) the operations endpoints are answered there and no longer on `httpFd`.
  int Run(int httpFd, int analysisFd, int signalFd, int metricsFd = -1);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;

  void Accept(int listener);
  // Takes the connection that no descriptor is left for and closes it, through the spare
  // descriptor: false when that cannot be done.
  bool Shed(int listener);
  void SetListening(bool listening);
  bool RateAllows(const ClientAddress& client);
  // Whether the per-address limits apply to `client`.
  bool AddressLimited(const ClientAddress& client) const;
  // Counts the connection against its address's share: false (and nothing counted) when the
  // address holds its share already.
  bool TakeAddressShare(Connection& c);
  // Lets go of the identification the connection counts against its address, if any.
  void EndIdentify(Connection& c);
  void Read(int fd, Connection& c);
  // Takes the PROXY header off the connection's first bytes: false while it waits for the
  // rest, or when the connection was closed.
  bool TakeProxyHeader(int fd, Connection& c);
  void TakeMessage(int fd, Connection& c);
  void TakeHttpRequest(int fd, Connection& c);
  void Hand(int fd, Connection& c, Job job);
  void Finished(int fd, Connection& c, std::vector<uint8_t> reply);
  void Answer(int fd, Connection& c, std::vector<uint8_t> reply);
  void Write(int fd, Connection& c);
  // Reads and drops what comes after an answer sent before the request was read whole.
  void Drain(int fd, Connection& c);
  void Watch(int fd, Connection& c, uint32_t events);
  // Whose share the connection's bytes count against.
  MemoryHolder HolderOf(const Connection& c) const;
  void Hold(Connection& c);
  void Release(Connection& c);
  void Refuse(int fd, Counter counter, const char* why);
  void Close(int fd);
  void HandleSignals(int signalFd);
  void BeginStop();
  void Expire();

  WorkerPool& pool_;
  const ServerLimits limits_;
  ServerCounters& counters_;
  HeldMemory& memory_;
  RateLimiter rateLimiter_;
  // Per client address (ClientAddress::LimitKey): open connections, identifications.
  std::unordered_map<uint64_t, int> connectionsOf_;
  std::unordered_map<uint64_t, int> identifyingOf_;
  std::unordered_map<int, Connection> connections_;
  int epoll_ = -1;
  SpareDescriptor spare_;  // for the moment the process runs out of descriptors (Shed)
  int listeners_[3] = {-1, -1, -1};  // HTTP, analysis, metrics
  bool listening_ = false;
  bool stopping_ = false;
  Clock::time_point now_;
  Clock::time_point resumeListening_;
};

}  // namespace harkwell_server
