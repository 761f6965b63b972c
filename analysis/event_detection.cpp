/*
 * Runs the per-frame loop: each frame's bands enter a 64-frame running sum, its harmonic rise
 * count feeds the onset detector, and an onset opens a pending event at that frame. An open
 * event's four blocks accumulate the increments of frames 0–7, 32–39, 64–71 and 96–103 after its
 * opening. When the frame 104 after the opening is read, the blocks are centred and passed to the
 * callback, oldest first. analyzeStream adds quantisation through the Quantise adapter.
 */
#include "analysis/event_detection.h"

#include <cstring>
#include <memory>
#include <vector>

#include "analysis/band_history.h"
#include "analysis/codebooks.h"
#include "analysis/event_blocks.h"

namespace brek::zomelo {

namespace {

// Add refuses a 129th event; with openings at least two frames apart and 104 frames open, about 52
// can be pending at once.
constexpr int kMaxPendingEvents = 128;  // an event opens at most every other frame

struct PendingEvent {
  float blocks[kBlocksPerEvent * kBandCount];
  int startFrame;
};

// Pending events, oldest first, in a fixed ring.
class PendingEvents {
 public:
  bool Add(int startFrame) {
    if (count_ == kMaxPendingEvents) return false;
    PendingEvent& event = events_[(first_ + count_) % kMaxPendingEvents];
    // Blocks are sums that start from zero.
    std::memset(event.blocks, 0, sizeof event.blocks);
    event.startFrame = startFrame;
    ++count_;
    return true;
  }
  int size() const { return count_; }
  PendingEvent& at(int i) { return events_[(first_ + i) % kMaxPendingEvents]; }
  void RemoveOldest() {
    first_ = (first_ + 1) % kMaxPendingEvents;
    --count_;
  }

 private:
  PendingEvent events_[kMaxPendingEvents];
  int first_ = 0, count_ = 0;
};

struct QuantiseContext {
  void* context;
  EventCallback callback;
  int count;
  unsigned char* indices;
  double* distances;
};

// indices and distances are the same buffers for every event and are overwritten by the next one.
int Quantise(void* argument, const float* blocks, int startFrame) {
  auto* q = static_cast<QuantiseContext*>(argument);
  quantizeBlocks(blocks, q->count, q->indices, q->distances);
  return q->callback(q->context, q->count, q->indices, q->distances, startFrame);
}

}  // namespace

int detectEvents(brek::SimpleSoundStream& stream, void* context, BlocksCallback blocks,
                 int (*abortCallback)(void*), void* abortContext, const FrameObserver* observer) {
  if (stream.rate != kAnalysisRate) return -1;
  BandFrames frames;
  BandHistory history;
  // int(5000 × 2048 / 44100) / 4 = 232 / 4 = 58 candidates, so the rise count reads 4 × 58 = 232
  // magnitudes, exactly binCount.
  const int candidates = int(5000.0 * (1.0 / (kAnalysisRate / 2048.0))) / 4;
  const float* weights = TheAnalysisConstants().head;  // weights[1..4]
  auto pending = std::make_unique<PendingEvents>();
  // Previous products start at 0, so any positive product in frame 0 counts as a rise.
  std::vector<float> hpsPrevious(static_cast<size_t>(candidates), 0.0f);
  OnsetDetector onset;
  double increment[kBandCount];  // what this frame adds to each accumulating block

  while (stream.moreData == 1) {
    if (abortCallback != nullptr) {
      if (int result = abortCallback(abortContext)) return result;
    }
    if (int status = frames.Next(stream)) return status;
    const int frameIndex = frames.frameIndex();
    if (observer != nullptr) {
      observer->callback(observer->context, frameIndex, frames.magnitudes(), frames.binCount());
    }
    // Done before the increment, so the running mean includes this frame.
    history.Add(frames.bands());

    // Harmonic-product onset detector over the raw magnitudes.
    const double rises =
        CountHarmonicRises(frames.magnitudes(), candidates, weights, hpsPrevious.data());
    if (onset.Update(rises, kAnalysisRate)) pending->Add(frameIndex);

    while (pending->size() > 0) {
      PendingEvent& oldest = pending->at(0);
      // Later events opened no earlier, so once the oldest is still open, none after it is
      // complete.
      if (frameIndex - oldest.startFrame < kEventFrames) break;
      for (int b = 0; b < kBlocksPerEvent; ++b) CentreBlock(oldest.blocks + b * kBandCount);
      int result = blocks(context, oldest.blocks, oldest.startFrame);
      pending->RemoveOldest();
      if (result != 0) return result;
    }
    // The completion loop runs first, so an event is never given the increment of frame 104.
    if (pending->size() > 0) BlockIncrement(frames.bands(), history.runningSum(), increment);
    for (int i = 0; i < pending->size(); ++i) {
      PendingEvent& event = pending->at(i);
      const int d = frameIndex - event.startFrame;
      // d = 40 gives 40 % 32 = 8 and is skipped; d = 70 gives 6 and adds to block 2.
      if (d % kBlockSpacing >= kBlockFrames) continue;  // between blocks
      AddToBlock(increment, event.blocks + d / kBlockSpacing * kBandCount);
    }
  }
  return 0;
}

int analyzeStream(brek::SimpleSoundStream& stream, void* context, EventCallback callback,
                  const AnalysisOptions* options) {
  // Each event's buffers hold 4 × count entries.
  const int count = (options != nullptr && options->count != 0) ? options->count : 1;
  std::vector<unsigned char> indices(size_t(kBlocksPerEvent * count));
  std::vector<double> distances(size_t(kBlocksPerEvent * count));
  QuantiseContext quantise{context, callback, count, indices.data(), distances.data()};
  return detectEvents(stream, &quantise, Quantise,
                      options != nullptr ? options->abortCallback : nullptr,
                      options != nullptr ? options->abortContext : nullptr,
                      options != nullptr ? options->frames : nullptr);
}

}  // namespace brek::zomelo
