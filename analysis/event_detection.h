// The fingerprint of one track: onset events found in 64 log bands of overlapping 2048-sample
// frames, each reported as four codeword numbers with the frame at which it opened.
#pragma once

#include "analysis/band_frames.h"
#include "analysis/onset_detection.h"
#include "audio/simple_sound_stream.h"

namespace brek::zomelo {

// Frames averaged into one block of an event, and the frames from one block's start to the next.
constexpr int kBlockFrames = 8;
constexpr int kBlockSpacing = 32;
// An event completes while this frame after its opening frame is read.
constexpr int kEventFrames = 104;

// Sees each frame's magnitudes (bins 0 .. binCount - 1) as the analysis reads it, so that a
// second fingerprint can be made in the same pass over the audio.
struct FrameObserver {
  void (*callback)(void* context, int frameIndex, const float* magnitudes, int binCount);
  void* context;
};

struct AnalysisOptions {
  int count;                       // nearest codewords wanted per block; 0 means 1
  int (*abortCallback)(void*);     // called once per frame before reading; nonzero ends it
  void* abortContext;
  const FrameObserver* frames = nullptr;  // optional
};

// indices and distances hold 4 x count entries, block by block, nearest first. A nonzero
// result ends the analysis with that result.
using EventCallback = int (*)(void* context, int count, const unsigned char* indices,
                              const double* distances, int startFrame);

// Reads `stream` in hops of 1024 until moreData is 0 (result 0) or a read fails (its status):
// a track not read to its end never gives 0. -1 without reading when the rate is not exactly
// 44100 Hz; otherwise the first nonzero result of a callback. Callbacks come in opening order.
int analyzeStream(brek::SimpleSoundStream& stream, void* context, EventCallback callback,
                  const AnalysisOptions* options);

// The same analysis up to the quantisation: `blocks` receives each completed event's four
// centred blocks (4 x 64 floats, block-major). Used by analyzeStream and codebook training.
using BlocksCallback = int (*)(void* context, const float* blocks, int startFrame);
int detectEvents(brek::SimpleSoundStream& stream, void* context, BlocksCallback blocks,
                 int (*abortCallback)(void*), void* abortContext,
                 const FrameObserver* frames = nullptr);

}  // namespace brek::zomelo
