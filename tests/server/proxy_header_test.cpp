/*
 * Checks ParseProxyHeader, which reads a proxy header in text form (version 1) or binary form
 * (version 2) from the start of a connection's bytes. It answers kComplete with the header's size
 * and client address, kIncomplete while more bytes could still finish the header, or kBad with a
 * problem text. V2 builds binary headers from the shared signature, a command byte, a family byte
 * and a two-byte length. A last test checks ClientAddress::LimitKey, which groups addresses into
 * the clients a rate limit counts.
 */
#include "server/net/proxy_header.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace harkwell_server {
namespace {

// The twelve bytes every version 2 header opens with; the explicit length keeps the zero byte
// inside the string.
const std::string kV2Signature("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);

// A version 2 header: the signature, version and command, family and transport, the length
// of what follows, then that.
std::string V2(char versionCommand, char familyTransport, const std::string& rest,
               int length = -1) {
  // A length given apart from rest lets a test claim more bytes than actually follow.
  const size_t size = length < 0 ? rest.size() : size_t(length);
  // The length goes high byte first: a 12-byte block gives 0x00 0x0C, and 2049 gives 0x08 0x01.
  return kV2Signature + versionCommand + familyTransport + char(size >> 8) + char(size & 0xFF) +
         rest;
}

// Addresses and ports are in network byte order; the explicit length keeps the zero bytes inside.
const std::string kIPv4Block(
    "\xC6\x33\x64\x07"  // source 198.51.100.7
    "\xC0\x00\x02\x01"  // destination 192.0.2.1
    "\xC8\x22"          // source port 51234
    "\x16\x74",         // destination port 5748
    12);
const std::string kIPv6Block(
    "\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07"  // 2001:db8::7
    "\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"  // 2001:db8::1
    "\xC8\x22"
    "\x16\x74",
    36);
// A TLV as balancers add them: type, length, value.
const std::string kTlv("\x04\x00\x03" "abc", 6);

struct Case {
  // May carry bytes past the header, as the GET and QB cases do, so size shows that the parser
  // stops where the header ends.
  std::string bytes;
  size_t size;         // of the header
  const char* source;  // "" when the connection's own address stands
  uint16_t port;
};

TEST(ProxyHeader, ReadsTheHeadersBalancersSend) {
  const Case cases[] = {
      {"PROXY TCP4 198.51.100.7 192.0.2.1 51234 5748\r\nGET", 46, "198.51.100.7", 51234},
      {"PROXY TCP6 2001:db8::7 2001:db8::1 51234 5748\r\n", 47, "2001:db8::7", 51234},
      {"PROXY TCP6 ::ffff:198.51.100.7 ::1 0 65535\r\n", 44, "::ffff:198.51.100.7", 0},
      {"PROXY UNKNOWN\r\n", 15, "", 0},
      {"PROXY UNKNOWN ffff:f...f:ffff ffff:f...f:ffff 65535 65535\r\n", 59, "", 0},
      {V2('\x21', '\x11', kIPv4Block) + "QB", 28, "198.51.100.7", 51234},
      {V2('\x21', '\x21', kIPv6Block + kTlv), 58, "2001:db8::7", 51234},
      {V2('\x21', '\x11', kIPv4Block + kTlv), 34, "198.51.100.7", 51234},
      {V2('\x20', '\x00', ""), 16, "", 0},                  // LOCAL: a health check
      {V2('\x20', '\x11', kIPv4Block), 28, "", 0},          // LOCAL, with addresses
      {V2('\x21', '\x00', kTlv), 22, "", 0},                // PROXY, UNSPEC
      {V2('\x21', '\x31', std::string(216, '/')), 232, "", 0},  // PROXY, UNIX
      {V2('\x21', '\x11', std::string(2048, '\0')), 2064, "0.0.0.0", 0},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    ProxyHeader header;
    std::string problem;
    ASSERT_EQ(ParseProxyHeader(bytes, c.bytes.size(), &header, &problem), ProxyState::kComplete)
        << c.bytes << ": " << problem;
    EXPECT_EQ(header.size, c.size) << c.bytes;
    EXPECT_EQ(header.source.ToString(), c.source) << c.bytes;
    EXPECT_EQ(header.source.port, c.port) << c.bytes;
    // Every start of it waits for the rest.
    for (size_t size = 0; size < c.size; ++size) {
      // Every shorter prefix, the empty one included, must ask for more rather than be refused, so
      // a header split across reads is waited for.
      ASSERT_EQ(ParseProxyHeader(bytes, size, &header, &problem), ProxyState::kIncomplete)
          << c.bytes << " cut at " << size << ": " << problem;
    }
  }
}

TEST(ProxyHeader, RefusesWhatIsNoHeaderOrAMalformedOne) {
  // Covers exact limits: a port of 65536 or with a leading zero, an octet of 256, and an address
  // of the other family. A version 2 length of 2049 is refused while 2048 passes above. The length
  // cases with nothing after them are refused rather than waited for, so the length is judged
  // before the body arrives.
  const std::string refused[] = {
      "GET / HTTP/1.1\r\n\r\n",
      std::string("QB\x01\x01\0\0\0\x08", 8),
      "proxy TCP4 198.51.100.7 192.0.2.1 51234 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 51234 5748\n",
      "PROXY UNKNOWN a\nb\r\n",
      "PROXY TCP5 198.51.100.7 192.0.2.1 51234 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 51234\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 51234 5748 1\r\n",
      "PROXY TCP4  198.51.100.7 192.0.2.1 51234 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 51234 5748 \r\n",
      "PROXY TCP4 198.51.100.256 192.0.2.1 51234 5748\r\n",
      "PROXY TCP4 2001:db8::7 2001:db8::1 51234 5748\r\n",
      "PROXY TCP6 198.51.100.7 192.0.2.1 51234 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 65536 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 051234 5748\r\n",
      "PROXY TCP4 198.51.100.7 192.0.2.1 -1 5748\r\n",
      "PROXY \r\n",
      "PROXY UNKNOWN" + std::string(100, ' ') + "\r\n",  // longer than 107 bytes
      "PROXY TCP4 " + std::string(200, '1'),             // no end in 107 bytes
      V2('\x11', '\x11', kIPv4Block),                    // version 1 in version 2's form
      V2('\x22', '\x11', kIPv4Block),                    // command 2
      V2('\x21', '\x41', kIPv4Block),                    // family 4
      V2('\x21', '\x11', kIPv4Block.substr(0, 11)),      // cut in its addresses
      V2('\x21', '\x21', kIPv4Block),
      V2('\x21', '\x11', "", 2049),                      // longer than taken
      V2('\x21', '\x11', "", 65535),
  };
  for (const std::string& bytes : refused) {
    ProxyHeader header;
    std::string problem;
    EXPECT_EQ(ParseProxyHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               &header, &problem),
              ProxyState::kBad)
        << bytes;
    // A refusal must always say why.
    EXPECT_FALSE(problem.empty()) << bytes;
  }
}

TEST(ProxyHeader, LimitsAnAddressAsOneClient) {
  // Parses one version 1 line and returns the key of its source.
  const auto key = [](const char* line) {
    const std::string text = std::string("PROXY ") + line + "\r\n";
    ProxyHeader header;
    std::string problem;
    EXPECT_EQ(ParseProxyHeader(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               &header, &problem),
              ProxyState::kComplete)
        << line;
    return header.source.LimitKey();
  };
  // One /64, one client; an IPv4-mapped address is its IPv4 address.
  EXPECT_EQ(key("TCP6 2001:db8:0:1::7 ::1 1 2"), key("TCP6 2001:db8:0:1:ffff::9 ::1 1 2"));
  EXPECT_NE(key("TCP6 2001:db8:0:1::7 ::1 1 2"), key("TCP6 2001:db8:0:2::7 ::1 1 2"));
  EXPECT_EQ(key("TCP6 ::ffff:198.51.100.7 ::1 1 2"), key("TCP4 198.51.100.7 192.0.2.1 1 2"));
  EXPECT_NE(key("TCP4 198.51.100.7 192.0.2.1 1 2"), key("TCP4 198.51.100.8 192.0.2.1 1 2"));
  // ClientAddress::IPv4 takes the address in network order. Its port 9 differs from the parsed
  // port 1, so the key leaves the port out.
  EXPECT_EQ(key("TCP4 198.51.100.7 192.0.2.1 1 2"),
            ClientAddress::IPv4(htonl(0xC6336407), 9).LimitKey());
}

}  // namespace
}  // namespace harkwell_server
