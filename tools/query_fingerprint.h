// The fingerprint of a clip as an identification query.
#pragma once

#include <vector>

#include "server/index/query_event.h"

namespace harkwell_inspect {

// A block's second and third nearest codewords are kept while their squared distance is at
// most this many times the nearest one's: farther ones almost never are the stored codeword,
// and each one kept multiplies the keys a query looks up.
constexpr double kChoiceDistanceRatio = 1.3;

// The events of the audio file at `path` (any rate, channel count and container the decoder
// reads, resampled to 44.1 kHz), with up to three nearest codewords per block. 0, or -1 when
// the file has no audio that can be decoded.
int QueryFingerprint(const char* path, std::vector<harkwell_server::QueryEvent>* events);

}  // namespace harkwell_inspect
