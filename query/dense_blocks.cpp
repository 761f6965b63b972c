/*
 * Quantises the block at every frame of a clip against both codebooks. All frames' band values are
 * read first, then frames that end past the known length are dropped. A BandHistory is warmed with
 * the mean of the first frames from `first`. Each frame then adds to the history and yields an
 * increment. Each block sums its frames' increments, is centred, and keeps its nearest codewords.
 */
#include "query/dense_blocks.h"

#include <algorithm>

#include "analysis/band_frames.h"
#include "analysis/band_history.h"
#include "analysis/codebooks.h"
#include "analysis/event_blocks.h"
#include "analysis/event_detection.h"

namespace harkwell_query {

namespace {

using namespace brek::zomelo;

// Frames of band values that warm the running mean.
constexpr int kWarmFrames = BandHistory::kFrames;

// Keeps the kNearestKept nearest codewords of each codebook, narrowing distances to float.
void Nearest(const float* block, BlockNearest* out) {
  unsigned char indices[kNearestKept];
  double distances[kNearestKept];
  nearestCodewords(block, TheCodebookLanesA(), kNearestKept, indices, distances);
  for (int i = 0; i < kNearestKept; ++i) {
    out->a[i] = indices[i];
    out->aDistance[i] = float(distances[i]);
  }
  nearestCodewords(block, TheCodebookLanesB(), kNearestKept, indices, distances);
  for (int i = 0; i < kNearestKept; ++i) {
    out->b[i] = indices[i];
    out->bDistance[i] = float(distances[i]);
  }
}

}  // namespace

int ComputeDenseBlocks(brek::SimpleSoundStream& stream, DenseBlocks* out) {
  out->blocks.clear();
  if (stream.rate != kAnalysisRate) return -1;
  const int64_t length = stream.length();
  // Every frame's band values; frames that reach past the clip's end are dropped below.
  std::vector<double> bands;
  BandFrames frames;
  while (stream.moreData == 1) {
    if (int status = frames.Next(stream)) return status;
    bands.insert(bands.end(), frames.bands(), frames.bands() + kBandCount);
  }
  int frameCount = int(bands.size() / kBandCount);
  // Frame i ends at sample 1024(i + 1): whole when that is at most the length.
  if (length > 0) frameCount = int(std::min<int64_t>(frameCount, length / kHopSize));
  const int first = out->first;
  // Too few frames for one block leaves `blocks` empty and returns 0. With blocks of 8 frames and
  // `first` 1, at least 9 frames are needed.
  if (frameCount < first + kBlockFrames) return 0;

  double warm[kBandCount] = {};
  // A clip shorter than the warm span is averaged over the frames it has. The divisor is at least
  // kBlockFrames, by the check above.
  const int warmEnd = std::min(frameCount, first + kWarmFrames);
  for (int f = first; f < warmEnd; ++f) {
    for (int k = 0; k < kBandCount; ++k) warm[k] += bands[size_t(f) * kBandCount + size_t(k)];
  }
  for (double& value : warm) value /= double(warmEnd - first);
  BandHistory history;
  history.Fill(warm);

  // Entries before `first` stay zero and are never read.
  std::vector<double> increments(size_t(frameCount) * kBandCount);
  for (int f = first; f < frameCount; ++f) {
    const double* v = &bands[size_t(f) * kBandCount];
    history.Add(v);
    BlockIncrement(v, history.runningSum(), &increments[size_t(f) * kBandCount]);
  }
  out->blocks.resize(size_t(frameCount - kBlockFrames + 1));
  // The last block starts at frameCount - kBlockFrames, the last entry of `blocks`.
  for (int t = first; t + kBlockFrames <= frameCount; ++t) {
    float block[kBandCount] = {};
    for (int f = t; f < t + kBlockFrames; ++f) {
      AddToBlock(&increments[size_t(f) * kBandCount], block);
    }
    CentreBlock(block);
    Nearest(block, &out->blocks[size_t(t)]);
  }
  return 0;
}

}  // namespace harkwell_query
