// The limits that keep one client, or many, from taking the server: each is an option of
// harkwell-server (README lists them).
#pragma once

#include <cstddef>

namespace harkwell_server {

struct ServerLimits {
  // Open client connections; more are accepted and closed at once.
  int maxConnections = 4096;
  // A connection's first byte must come within this many seconds of its opening, and its whole
  // message or request within this many seconds of its first byte; an answer must be taken
  // within as long.
  int timeoutSeconds = 30;
  // Bytes held for messages and requests not yet answered, and for answers not yet taken, over
  // every connection, and reserved by identifications while they run; one client address may
  // hold a share of it (held_memory.h).
  size_t maxHeldBytes = size_t(64) << 20;
  // Connections a second from one client address (each carries one message or request), and
  // how many may come at once; 0 for no limit. Loopback addresses are left alone unless
  // rateLimitLoopback.
  double ratePerAddress = 50;
  double rateBurst = 100;
  bool rateLimitLoopback = false;
  // Open connections, and identifications under way or waiting, of one client address (an IPv6
  // client by its /64): what no one address may take of the server. Loopback addresses are
  // left alone unless rateLimitLoopback.
  int maxConnectionsPerAddress = 32;
  int maxIdentifyPerAddress = 4;
  // Connections come through a TCP balancer that puts a PROXY header (version 1 or 2) before
  // each: the limits take the client it names for the connection's peer, and a connection
  // without one is closed.
  bool proxyProtocol = false;
  // The CPU time one identification may take; one that needs more is answered 503.
  double identifyCpuSeconds = 0.25;
};

}  // namespace harkwell_server
