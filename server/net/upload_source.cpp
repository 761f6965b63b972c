/*
 * Decides where an upload or query comes from. It turns a client address into a source name and
 * checks it against the trusted networks. Unmapped runs first in both SourceName and Trusts, so an
 * IPv4-mapped IPv6 client gets the same name and trust as the same address over IPv4.
 * TrustedSources collects networks through Add before use; Trusts then checks loopback and each
 * network in the order it was added.
 */
#include "server/net/upload_source.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace harkwell_server {

namespace {

// The address as IPv4 when it is an IPv4-mapped IPv6 one, as the limits take it.
ClientAddress Unmapped(const ClientAddress& client) {
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (client.family != ClientAddress::Family::kIPv6 ||
      memcmp(client.bytes, kMappedPrefix, 12) != 0) {
    // Returned unchanged: IPv4, kNone, and IPv6 addresses without the ::ffff: prefix.
    return client;
  }
  ClientAddress ipv4;
  ipv4.family = ClientAddress::Family::kIPv4;
  memcpy(ipv4.bytes, client.bytes + 12, 4);
  ipv4.port = client.port;
  return ipv4;
}

// Compares the first `bits` bits. For 20 bits, whole is 2 and rest is 4: two bytes are compared in
// full, then the third under mask 0xF0. With 0 bits, nothing is compared and every address
// matches.
bool PrefixMatches(const uint8_t* a, const uint8_t* b, int bits) {
  const int whole = bits / 8, rest = bits % 8;
  if (memcmp(a, b, size_t(whole)) != 0) return false;
  if (rest == 0) return true;
  const uint8_t mask = uint8_t(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::string SourceName(const ClientAddress& client) {
  const ClientAddress address = Unmapped(client);
  if (address.family != ClientAddress::Family::kIPv6) return address.ToString();
  ClientAddress prefix = address;
  // Zeroing the low 8 bytes names the /64: 2001:db8:1:2::5 becomes "2001:db8:1:2::/64".
  memset(prefix.bytes + 8, 0, 8);
  return prefix.ToString() + "/64";
}

bool TrustedSources::Add(const std::string& cidr) {
  const size_t slash = cidr.find('/');
  const std::string address = cidr.substr(0, slash);
  // Zero-initialized, so an IPv4 network's unused 12 bytes are zero.
  Network network{};
  int maxBits = 0;
  if (inet_pton(AF_INET, address.c_str(), network.bytes) == 1) {
    network.family = ClientAddress::Family::kIPv4;
    maxBits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), network.bytes) == 1) {
    network.family = ClientAddress::Family::kIPv6;
    maxBits = 128;
  } else {
    return false;
  }
  // Without a "/", the network is the single address: 32 or 128 bits.
  network.bits = maxBits;
  if (slash != std::string::npos) {
    const std::string bits = cidr.substr(slash + 1);
    char* end = nullptr;
    errno = 0;
    const long value = strtol(bits.c_str(), &end, 10);
    if (bits.empty() || *end != '\0' || errno != 0 || value < 0 || value > maxBits) return false;
    network.bits = int(value);
  }
  networks_.push_back(network);
  return true;
}

bool TrustedSources::Trusts(const ClientAddress& client) const {
  const ClientAddress address = Unmapped(client);
  if (loopback_ && address.IsLoopback()) return true;
  for (const Network& network : networks_) {
    // The family must match. After unmapping, a mapped client is compared only with IPv4 networks.
    if (network.family == address.family &&
        PrefixMatches(network.bytes, address.bytes, network.bits)) {
      return true;
    }
  }
  return false;
}

}  // namespace harkwell_server
