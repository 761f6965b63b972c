// The HWS record, the body of an upload message, defined once for its writer (the engine's track
// job) and its readers (harkwell-server, the tools):
//
//   track ID        8 bytes
//   info lines      "I\t<key>\t<value>\n", keys in the order of kInfoKeys; Harkwell, TagKind
//                   and Duration always present
//   data marker     "D\tBinary\t1.0\n"
//   data section    per event: the start-frame delta from the previous event (from 0 for the
//                   first) as one byte 1..254, or 0xFF then 16 bits big-endian; then the four
//                   codeword numbers (block 0 from codebook A, blocks 1-3 from codebook B)
//   terminator      0x00 0x0A
//   trailer         "HWS Complete\n"
#pragma once

#include <cstddef>
#include <cstdint>

namespace brek::zomelo {

inline constexpr const char* kAnalyserVersion = "mac-1.1";
inline constexpr const char* const kInfoKeys[] = {
    "Harkwell", "TagKind", "Title",       "Artist",  "Composer", "Album",
    "Genre",    "Year",    "TrackNumber", "CDDBIDs", "Duration"};
constexpr int kInfoKeyCount = sizeof kInfoKeys / sizeof kInfoKeys[0];
inline constexpr const char kDataMarker[] = "D\tBinary\t1.0\n";
inline constexpr uint8_t kRecordTerminator[2] = {0x00, 0x0A};
inline constexpr const char kRecordTrailer[] = "HWS Complete\n";

constexpr int kCodewordsPerEvent = 4;
constexpr int kMaxShortDelta = 254;
constexpr uint8_t kLongDeltaMark = 0xFF;
constexpr size_t kMaxEventEntrySize = 3 + kCodewordsPerEvent;
// A hop is 1024 samples at 44.1 kHz: what a start frame counts.
constexpr int kHopSamples = 1024;
constexpr double kFramesPerSecond = 44100.0 / kHopSamples;

// One data-section entry for an event `delta` frames after the previous one (0 < delta <
// 65536) into `out` (kMaxEventEntrySize bytes): its size.
inline size_t EncodeEventEntry(int delta, const uint8_t* codewords, uint8_t* out) {
  size_t n = 0;
  if (delta >= 0 && delta <= kMaxShortDelta) {
    out[n++] = uint8_t(delta);
  } else {
    out[n++] = kLongDeltaMark;
    out[n++] = uint8_t((delta >> 8) & 0xFF);
    out[n++] = uint8_t(delta & 0xFF);
  }
  for (int b = 0; b < kCodewordsPerEvent; ++b) out[n++] = codewords[b];
  return n;
}

}  // namespace brek::zomelo
