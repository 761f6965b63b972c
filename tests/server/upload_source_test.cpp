/*
 * Checks how a client address is named as an upload source and which addresses TrustedSources
 * trusts. Addresses are parsed from text, so each case is written as it would be typed.
 */
#include "server/net/upload_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace harkwell_server {
namespace {

ClientAddress Address(const char* text) {
  ClientAddress address;
  if (inet_pton(AF_INET, text, address.bytes) == 1) {
    address.family = ClientAddress::Family::kIPv4;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, address.bytes), 1) << text;
    address.family = ClientAddress::Family::kIPv6;
  }
  return address;
}

TEST(UploadSource, NamesAClientAsItsLimitsCountIt) {
  const struct {
    const char* address;
    const char* name;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
  };
  // An IPv4 address keeps its whole address in the name, even when mapped into IPv6, while an IPv6
  // address is cut to its /64 network, so two hosts in one /64 share a name.
  for (const auto& c : cases) EXPECT_EQ(SourceName(Address(c.address)), c.name) << c.address;
}

TEST(UploadSource, TrustsLoopbackAndTheNetworksNamed) {
  TrustedSources trusted;
  // Refused forms: empty or non-address text, prefixes longer than 32 or 128 bits, and empty,
  // non-numeric or negative prefixes.
  for (const char* bad : {"", "lan", "192.168.1.0/33", "192.168.1.0/", "192.168.1.0/x",
                          "fd00::/129", "192.168.1.0/-1"}) {
    EXPECT_FALSE(trusted.Add(bad)) << bad;
  }
  ASSERT_TRUE(trusted.Add("192.168.1.0/24"));
  ASSERT_TRUE(trusted.Add("10.1.2.3"));
  ASSERT_TRUE(trusted.Add("fd00:1::/32"));
  const struct {
    const char* address;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", true},      {"127.9.8.7", true},       {"::1", true},
      {"::ffff:127.0.0.1", true}, {"192.168.1.200", true},  {"::ffff:192.168.1.5", true},
      {"192.168.2.1", false},   {"10.1.2.3", true},        {"10.1.2.4", false},
      {"fd00:1:ffff::1", true}, {"fd00:2::1", false},      {"203.0.113.9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted.Trusts(Address(c.address)), c.trusted) << c.address;
    const UploadSource source = trusted.SourceOf(Address(c.address));
    EXPECT_EQ(source.trusted, c.trusted) << c.address;
  }
  // Loopback is trusted until this turns it off; the named networks stay trusted.
  trusted.TrustLoopback(false);
  EXPECT_FALSE(trusted.Trusts(Address("127.0.0.1")));
  EXPECT_TRUE(trusted.Trusts(Address("192.168.1.1")));
}

}  // namespace
}  // namespace harkwell_server
