// The binary messages between the engine and an analysis server, defined once for every program
// that speaks them (the engine, harkwell-server, the tools). One message per TCP connection on
// port 5748; every number is big-endian, written and read byte by byte.
//
//   message header, 8 bytes:  magic 0x5142 (2) | version 1 (1) | type (1) | body length (4)
//   query (type 1):           n track IDs of 8 bytes, 1 <= n <= 128; body length 8n
//   query reply (type 0x81):  magic | version | type, then ceil(n/8) bytes of want bitmap,
//                             track j at bit 1 << (j & 7) of byte 4 + (j >> 3); no length field
//   upload (type 2):          one whole HWS record (record_format.h), at most 32768 bytes;
//                             nothing is sent back
#pragma once

#include <cstddef>
#include <cstdint>

namespace brek::zomelo {

constexpr uint16_t kMessageMagic = 0x5142;
constexpr uint8_t kProtocolVersion = 1;
constexpr uint8_t kQueryMessage = 1;
constexpr uint8_t kUploadMessage = 2;
constexpr uint8_t kQueryReplyMessage = 0x81;  // the query type with its top bit set
constexpr uint16_t kServerPort = 5748;
constexpr int kBatchSize = 128;               // track IDs in one query at most
constexpr size_t kTrackIdBytes = 8;
constexpr size_t kMessageHeaderSize = 8;
constexpr size_t kQueryMessageSize = kMessageHeaderSize + kTrackIdBytes * kBatchSize;  // 1032
constexpr size_t kQueryReplyHeaderSize = 4;
constexpr size_t kQueryReplySize = kQueryReplyHeaderSize + kBatchSize / 8;             // 20
constexpr uint32_t kMaxRecordSize = 32768;

inline void PutU16BE(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint16_t GetU16BE(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t GetU64BE(const uint8_t* p) {
  return (uint64_t(GetU32BE(p)) << 32) | GetU32BE(p + 4);
}

// Writes magic, version, type and body length into an 8-byte header.
inline void FillMessageHeader(uint8_t* header, uint8_t type, uint32_t length) {
  PutU16BE(header, kMessageMagic);
  header[2] = kProtocolVersion;
  header[3] = type;
  PutU32BE(header + 4, length);
}

// The fields of a received header; `valid` is false for a wrong magic or version.
struct MessageHeader {
  bool valid;
  uint8_t type;
  uint32_t length;
};
inline MessageHeader ReadMessageHeader(const uint8_t* header) {
  return MessageHeader{GetU16BE(header) == kMessageMagic && header[2] == kProtocolVersion,
                       header[3], GetU32BE(header + 4)};
}

// The query reply: its size for n IDs, its header, and track j's bit.
inline size_t QueryReplySize(int n) { return kQueryReplyHeaderSize + size_t((n + 7) / 8); }
inline void FillQueryReplyHeader(uint8_t* reply) {
  PutU16BE(reply, kMessageMagic);
  reply[2] = kProtocolVersion;
  reply[3] = kQueryReplyMessage;
}
inline bool IsQueryReplyHeader(const uint8_t* reply) {
  return GetU16BE(reply) == kMessageMagic && reply[2] == kProtocolVersion &&
         reply[3] == kQueryReplyMessage;
}
inline bool Wants(const uint8_t* reply, int j) {
  return (reply[kQueryReplyHeaderSize + (j >> 3)] >> (j & 7)) & 1;
}
inline void SetWanted(uint8_t* reply, int j) {
  reply[kQueryReplyHeaderSize + (j >> 3)] |= uint8_t(1 << (j & 7));
}

}  // namespace brek::zomelo
