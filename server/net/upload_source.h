// Where an upload or a want query comes from (UploadSource, record_store.h): a client's
// address as the limits key it, and whether the operator trusts it, by default loopback (an
// engine on the server's own machine) and whatever addresses --trusted-source names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/net/proxy_header.h"
#include "server/store/record_store.h"

namespace harkwell_server {

// The source name of a client: an IPv4 address ("192.0.2.7", also for an IPv4-mapped IPv6
// one); an IPv6 address by its /64 ("2001:db8:1:2::/64"), which one client commonly holds
// whole, as the limits count it.
std::string SourceName(const ClientAddress& client);

class TrustedSources {
 public:
  // Trusts loopback (127.0.0.0/8, ::1) unless told otherwise.
  TrustedSources() = default;

  // Trusts the addresses of `cidr`: "ADDR/BITS" or one "ADDR", IPv4 or IPv6. False, and
  // nothing added, when it is not one.
  bool Add(const std::string& cidr);
  void TrustLoopback(bool trust) { loopback_ = trust; }

  bool Trusts(const ClientAddress& client) const;
  UploadSource SourceOf(const ClientAddress& client) const {
    return UploadSource{SourceName(client), Trusts(client)};
  }

 private:
  struct Network {
    ClientAddress::Family family;
    uint8_t bytes[16];
    int bits;
  };
  bool loopback_ = true;
  std::vector<Network> networks_;
};

}  // namespace harkwell_server
