/*
 * Reads the PROXY protocol header at the start of a connection, in either its text form (version
 * 1) or its binary form (version 2), and reports whether the bytes seen so far make a whole
 * header, only the start of one, or no valid header. ParseProxyHeader chooses the version by
 * matching the first bytes against each version's opening and hands the bytes to ParseV1 or
 * ParseV2. Each parser fills a local ProxyHeader and copies it to the caller only on success, so a
 * failed parse leaves `header` as it was. The ClientAddress helpers turn the parsed address into
 * text, a loopback test and a rate-limit key.
 */
#include "server/net/proxy_header.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace harkwell_server {

namespace {

// Version 1 lines open with these six characters; kV1PrefixSize leaves out the array's terminating
// NUL.
constexpr char kV1Prefix[] = "PROXY ";
constexpr size_t kV1PrefixSize = sizeof kV1Prefix - 1;
// Twelve bytes that open every version 2 header; ParseV2 reads its fields from the bytes after
// them.
constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                      0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// The 12-byte signature, then one byte of version and command, one byte of family and transport,
// and a 2-byte big-endian length.
constexpr size_t kV2HeadSize = 16;
// Version 2's address blocks: source, destination, then the ports.
constexpr size_t kV2IPv4Size = 4 + 4 + 2 + 2;
// 36 bytes; the IPv4 block above is 12.
constexpr size_t kV2IPv6Size = 16 + 16 + 2 + 2;

// Sets `problem` and returns kBad, so each failure path fits in one return statement.
ProxyState Bad(std::string* problem, const char* what) {
  *problem = what;
  return ProxyState::kBad;
}

// Whether the `size` bytes could be the start of `prefix`, or hold all of it.
bool StartsAs(const uint8_t* bytes, size_t size, const uint8_t* prefix, size_t prefixSize) {
  // Compares only the bytes already received, so a short read that matches so far still counts.
  // With size 0, memcmp compares nothing and this returns true, which lets an empty buffer report
  // kIncomplete.
  return memcmp(bytes, prefix, std::min(size, prefixSize)) == 0;
}

// A port as version 1 writes it: 0 to 65535, in decimal, without leading zeros.
bool ParsePort(std::string_view text, uint16_t* port) {
  // Rejects "", anything over five digits, and leading zeros such as "080"; a lone "0" passes.
  // Five digits are at most 99999, so the uint32_t cannot overflow before the range check below.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value > 65535) return false;
  *port = uint16_t(value);
  return true;
}

bool ParseAddress(std::string_view text, ClientAddress::Family family, ClientAddress* address) {
  // inet_pton needs a NUL-terminated string, and the field is a view into the received bytes. Text
  // of 64 bytes or more is rejected before the copy, which is longer than any valid IPv4 or IPv6
  // text.
  char copy[64];
  if (text.empty() || text.size() >= sizeof copy) return false;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  const bool v4 = family == ClientAddress::Family::kIPv4;
  // inet_pton returns 1 only on success; it writes 4 bytes for AF_INET and 16 for AF_INET6 into
  // `bytes`.
  if (inet_pton(v4 ? AF_INET : AF_INET6, copy, address->bytes) != 1) return false;
  address->family = family;
  return true;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", "PROXY TCP6 ...", or "PROXY UNKNOWN ...\r\n".
ProxyState ParseV1(const uint8_t* bytes, size_t size, ProxyHeader* header, std::string* problem) {
  // Looks at most kMaxProxyV1Line (107) bytes ahead, so a client that never sends a line feed
  // cannot make the search run further.
  const std::string_view seen(reinterpret_cast<const char*>(bytes),
                              std::min(size, kMaxProxyV1Line));
  const size_t lineFeed = seen.find('\n');
  if (lineFeed == std::string_view::npos) {
    // If 107 bytes have arrived with no line feed, the line can never be valid. With fewer bytes,
    // more may still be on the way.
    return size >= kMaxProxyV1Line ? Bad(problem, "PROXY line too long")
                                   : ProxyState::kIncomplete;
  }
  // The prefix matched and contains no line feed, so lineFeed is at least 6 and lineFeed - 1 is in
  // range.
  if (seen[lineFeed - 1] != '\r') return Bad(problem, "PROXY line without CRLF");
  const size_t end = lineFeed - 1;
  std::string_view line = seen.substr(kV1PrefixSize, end - kV1PrefixSize);
  const std::string_view protocol = line.substr(0, line.find(' '));
  ProxyHeader parsed;
  // The size counts the CR and LF. For "PROXY UNKNOWN\r\n", the LF is at index 14, end is 13 and
  // the size is 15.
  parsed.size = end + 2;
  // UNKNOWN leaves source as kNone, so the caller keeps the connection's own peer.
  if (protocol == "UNKNOWN") {  // what follows, if anything, is to be ignored
    *header = parsed;
    return ProxyState::kComplete;
  }
  const ClientAddress::Family family = protocol == "TCP4"   ? ClientAddress::Family::kIPv4
                                       : protocol == "TCP6" ? ClientAddress::Family::kIPv6
                                                            : ClientAddress::Family::kNone;
  if (family == ClientAddress::Family::kNone) return Bad(problem, "PROXY line of no protocol");
  // Then exactly: source, destination, source port, destination port, one space apart.
  std::string_view fields[4];
  size_t count = 0;
  std::string_view rest = line.substr(protocol.size());
  // Each field must be preceded by exactly one space. A double space gives an empty field, which
  // the parsers below reject; a fifth field or a trailing space leaves `rest` non-empty, which is
  // also rejected.
  while (!rest.empty() && rest[0] == ' ' && count < 4) {
    rest.remove_prefix(1);
    fields[count++] = rest.substr(0, rest.find(' '));
    rest.remove_prefix(fields[count - 1].size());
  }
  // The destination address and port are parsed only to check the line's form, then discarded.
  ClientAddress destination;
  uint16_t destinationPort = 0;
  if (count != 4 || !rest.empty() || !ParseAddress(fields[0], family, &parsed.source) ||
      !ParseAddress(fields[1], family, &destination) ||
      !ParsePort(fields[2], &parsed.source.port) || !ParsePort(fields[3], &destinationPort)) {
    return Bad(problem, "malformed PROXY line");
  }
  *header = parsed;
  return ProxyState::kComplete;
}

ProxyState ParseV2(const uint8_t* bytes, size_t size, ProxyHeader* header, std::string* problem) {
  // The signature has matched, but the version, family and length bytes have not all arrived yet.
  if (size < kV2HeadSize) return ProxyState::kIncomplete;
  // Only the high nibble of byte 13 is read; its low nibble, the transport, is not checked.
  const uint8_t version = bytes[12] >> 4, command = bytes[12] & 0x0F;
  const uint8_t family = bytes[13] >> 4;
  // Big-endian: bytes 0x00 0x0C give a length of 12, exactly one IPv4 block.
  const size_t length = size_t(bytes[14]) << 8 | bytes[15];
  if (version != 2) return Bad(problem, "PROXY header of an unknown version");
  if (command > 1) return Bad(problem, "PROXY header of an unknown command");
  // Caps the address and TLV part at 2048 bytes, so no more than kMaxProxyHeader is ever waited
  // for.
  if (length > kMaxProxyHeader - kV2HeadSize) return Bad(problem, "PROXY header too long");
  // size is at least kV2HeadSize here, so the subtraction cannot wrap.
  if (size - kV2HeadSize < length) return ProxyState::kIncomplete;
  ProxyHeader parsed;
  // The size covers any TLVs after the addresses; they are skipped and never read.
  parsed.size = kV2HeadSize + length;
  const uint8_t* block = bytes + kV2HeadSize;
  // LOCAL: the balancer's own connection (a health check); families other than TCP/UDP over
  // IPv4 or IPv6 (UNSPEC, UNIX): the connection's own address stands.
  if (command == 1 && family == 1) {
    // PROXY command with family 1: the source address is at offset 0 and the source port at offset
    // 8, after both 4-byte addresses.
    if (length < kV2IPv4Size) return Bad(problem, "PROXY header cut in its addresses");
    parsed.source.family = ClientAddress::Family::kIPv4;
    memcpy(parsed.source.bytes, block, 4);
    // The port is big-endian on the wire and is stored as a host value.
    parsed.source.port = uint16_t(block[8] << 8 | block[9]);
  } else if (command == 1 && family == 2) {
    // Family 2: the source port follows two 16-byte addresses, at offset 32.
    if (length < kV2IPv6Size) return Bad(problem, "PROXY header cut in its addresses");
    parsed.source.family = ClientAddress::Family::kIPv6;
    memcpy(parsed.source.bytes, block, 16);
    parsed.source.port = uint16_t(block[32] << 8 | block[33]);
  } else if (family > 3) {
    // Families 0 and 3, and the LOCAL command with any family up to 3, fall through as complete
    // with source kNone. Only a family above 3 is refused, whatever the command.
    return Bad(problem, "PROXY header of an unknown address family");
  }
  *header = parsed;
  return ProxyState::kComplete;
}

}  // namespace

// The four bytes are copied as they sit in memory, so the value must already be in network order.
// The port is stored as given.
ClientAddress ClientAddress::IPv4(uint32_t networkOrder, uint16_t port) {
  ClientAddress address;
  address.family = Family::kIPv4;
  memcpy(address.bytes, &networkOrder, 4);
  address.port = port;
  return address;
}

bool ClientAddress::IsLoopback() const {
  static const uint8_t kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (family == Family::kIPv4) return bytes[0] == 127;
  // For IPv6 only ::1 counts, so an IPv4-mapped 127.x address is not loopback here. kNone is never
  // loopback.
  return family == Family::kIPv6 && memcmp(bytes, kIPv6Loopback, 16) == 0;
}

// An IPv4 key is the address's four bytes read as a native uint32_t. An IPv6 key is its first 8
// bytes as a big-endian number; for example, 2001:db8:1:2::5 gives 0x20010db800010002.
uint64_t ClientAddress::LimitKey() const {
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const uint8_t* ipv4 = nullptr;
  if (family == Family::kIPv4) ipv4 = bytes;
  if (family == Family::kIPv6 && memcmp(bytes, kMappedPrefix, 12) == 0) ipv4 = bytes + 12;
  uint64_t key = 0;
  if (ipv4 != nullptr) {
    uint32_t address;
    memcpy(&address, ipv4, 4);
    return address;  // below 2^32, where no /64 of a client's IPv6 address falls
  }
  // Only the first 8 bytes, the /64, go into the key, so every address in one /64 shares one
  // bucket.
  for (int i = 0; i < 8; ++i) key = key << 8 | bytes[i];
  return key;
}

std::string ClientAddress::ToString() const {
  // Stays empty for kNone, which gives "".
  char text[INET6_ADDRSTRLEN] = "";
  if (family != Family::kNone) {
    inet_ntop(family == Family::kIPv4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
  }
  return text;
}

ProxyState ParseProxyHeader(const uint8_t* bytes, size_t size, ProxyHeader* header,
                            std::string* problem) {
  // The version 2 signature is checked first. For an empty buffer both openings match, and this
  // branch returns kIncomplete.
  if (StartsAs(bytes, size, kV2Signature, sizeof kV2Signature)) {
    return size < sizeof kV2Signature ? ProxyState::kIncomplete
                                      : ParseV2(bytes, size, header, problem);
  }
  if (StartsAs(bytes, size, reinterpret_cast<const uint8_t*>(kV1Prefix), kV1PrefixSize)) {
    // A partial opening such as "PRO" waits for more bytes rather than failing.
    return size < kV1PrefixSize ? ProxyState::kIncomplete : ParseV1(bytes, size, header, problem);
  }
  // Anything else, such as a client that connected directly and sent its own bytes first, is
  // refused.
  return Bad(problem, "no PROXY header");
}

}  // namespace harkwell_server
