// The identification query of a clip, as every client sends it: the codewords of the block at
// every frame (dense_blocks.h), each block with the nearest codeword of each codebook and the
// next nearest ones while they are nearly as near.; and the clip's spectral peak pairs
// (peak_pair_query.h).
#pragma once

#include "audio/simple_sound_stream.h"
#include "query/dense_blocks.h"
#include "wire/identify_format.h"

namespace harkwell_query {

// A block's second and third nearest codewords are sent while their squared distance is at
// most this many times the nearest one's: farther ones are almost never the stored codeword.
constexpr double kChoiceDistanceRatio = 1.3;

// The blocks as a query: entry t of `query->blocks` for block t, at most kMaxQueryBlocks of
// them from the start of the clip.
void ChooseCodewords(const DenseBlocks& blocks, brek::zomelo::IdentifyQuery* query);

// The query of a clip read from `stream` at any rate (resampled to 44.1 kHz): 0, or -1 when
// the stream yields no audio, or the read's status.
int QueryFromStream(brek::SimpleSoundStream& stream, brek::zomelo::IdentifyQuery* query);

// The query of the audio file at `path` (any rate, channel count and common container): 0, or
// -1 when the file has no audio that can be decoded.
int QueryFromFile(const char* path, brek::zomelo::IdentifyQuery* query);

}  // namespace harkwell_query
