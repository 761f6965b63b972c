// The codewords of a clip at every frame: what a query needs to meet a stored event wherever it
// starts. A stored event is four blocks of 8 frames, 32 frames apart, each quantised on its own;
// a block's vector depends only on the frames it covers and the running mean before them, so the
// block starting at frame t is the same whichever event it belongs to. Quantising the block at
// every frame against both codebooks (codebook A for an event's first block, B for the others)
// gives every event the clip could hold, two codebook searches a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/simple_sound_stream.h"

namespace harkwell_query {

constexpr int kNearestKept = 3;

// The nearest codewords of one block against each codebook, nearest first, with their squared
// distances.
struct BlockNearest {
  uint8_t a[kNearestKept];
  uint8_t b[kNearestKept];
  float aDistance[kNearestKept];
  float bDistance[kNearestKept];
};

// The blocks of a clip at 44.1 kHz: entry t is the block of frames t .. t + 7 (frame i holds
// samples 1024(i - 1) .. 1024(i + 1) - 1 of the clip). Only frames wholly inside the clip are
// used: frame 0, half before the clip, is left out, so entry 0 is never filled and `first` is 1.
// The running mean starts warm, as if the 64 frames before the clip had held the mean band
// values of its first 64 frames: a clip cut from a track then starts with about the running
// mean the track had there, where a cold start would skew every block of its first 1.5 s.
struct DenseBlocks {
  int first = 1;
  std::vector<BlockNearest> blocks;  // entries first .. size() - 1 are filled
};

// Reads `stream` (44.1 kHz) to its end: 0, -1 for another rate, or the read's status.
int ComputeDenseBlocks(brek::SimpleSoundStream& stream, DenseBlocks* out);

}  // namespace harkwell_query
