// The PROXY protocol header that a TCP balancer (in TCP mode) puts before the first byte of
// each connection it passes on, to tell the address of the client behind it: version 1, one
// text line ("PROXY TCP4 203.0.113.7 192.0.2.1 51234 5748\r\n", at most 107 bytes), and
// version 2, binary (a 16-byte head, then the addresses and any TLVs). Read from the first
// bytes of a connection as they arrive, with explicit bounds; only the source address is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace harkwell_server {

// The longest header taken: version 1's line, or version 2's head and up to 2 KiB of
// addresses and TLVs (balancers send a few dozen bytes of TLVs; the format allows 64 KiB).
constexpr size_t kMaxProxyV1Line = 107;
constexpr size_t kMaxProxyHeader = 16 + 2048;

// A client's IP address: IPv4 in the first 4 bytes, or IPv6, in network order.
struct ClientAddress {
  enum class Family : uint8_t { kNone, kIPv4, kIPv6 };
  Family family = Family::kNone;
  uint8_t bytes[16] = {};
  uint16_t port = 0;

  static ClientAddress IPv4(uint32_t networkOrder, uint16_t port);
  bool IsLoopback() const;
  // The key of the address's rate limit: an IPv4 address alone; an IPv6 address by its /64
  // prefix, which one client commonly holds whole; an IPv4-mapped IPv6 address as IPv4.
  uint64_t LimitKey() const;
  std::string ToString() const;  // "203.0.113.7", "2001:db8::1"; "" for none
};

enum class ProxyState { kIncomplete, kComplete, kBad };

struct ProxyHeader {
  size_t size = 0;       // bytes of the header; the connection's own bytes follow
  ClientAddress source;  // kNone: use the connection's own peer (LOCAL, UNKNOWN, UNIX, ...)
};

// What the first `size` bytes of a connection make: a whole header, the start of one, or no
// header at all or a malformed one (`problem` says which).
ProxyState ParseProxyHeader(const uint8_t* bytes, size_t size, ProxyHeader* header,
                            std::string* problem);

}  // namespace harkwell_server
