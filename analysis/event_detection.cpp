#include "analysis/event_detection.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "analysis/band_history.h"
#include "analysis/codebooks.h"
#include "analysis/frame_features.h"
#include "analysis/spectrum_transform.h"

namespace brek::zomelo {

namespace {

constexpr int kBlockFrames = 8;       // frames averaged into one block; blocks start 32 apart
constexpr int kEventFrames = 104;     // an event completes while this frame after it is read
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

int Quantise(void* argument, const float* blocks, int startFrame) {
  auto* q = static_cast<QuantiseContext*>(argument);
  quantizeBlocks(blocks, q->count, q->indices, q->distances);
  return q->callback(q->context, q->count, q->indices, q->distances, startFrame);
}

}  // namespace

int detectEvents(brek::SimpleSoundStream& stream, void* context, BlocksCallback blocks,
                 int (*abortCallback)(void*), void* abortContext) {
  SpectrumTransform transform(kFrameSize);
  const double rate = stream.rate;
  if (rate != kAnalysisRate) return -1;

  const int e = int(5000.0 * (1.0 / (rate / 2048.0)));
  const int binCount = BinCount(rate);
  const int candidates = e / 4;
  const float* weights = TheAnalysisConstants().head;  // weights[1..4]

  struct State {
    // The frame slides along a longer buffer a hop at a time, and its first half moves back to
    // the start only when it reaches the end: one copy of 1024 samples per 15 hops.
    alignas(64) float samples[kFrameSize + 14 * kHopSize] = {};
    float* frame = samples;
    float spectrum[2 * kFrameSize];  // bins 0 .. binCount-1 used
    double bands[kBandCount];
    double increment[kBandCount];  // what this frame adds to each accumulating block
    BandHistory history;
    PendingEvents pending;
  };
  auto state = std::make_unique<State>();
  std::vector<float> mag(static_cast<size_t>(binCount));
  std::vector<float> hpsPrevious(static_cast<size_t>(candidates), 0.0f);
  OnsetDetector onset;
  double floor = 0.0;

  for (int frameIndex = 0; stream.moreData == 1; ++frameIndex) {
    if (abortCallback != nullptr) {
      if (int result = abortCallback(abortContext)) return result;
    }
    if (int status = stream.read(kHopSize, state->frame + kHopSize)) return status;
    transform.transform(state->frame, state->spectrum, binCount);
    ComputeFrameFeatures(state->spectrum, binCount, mag.data(), &floor, state->bands);
    const double* v = state->bands;
    state->history.Add(v);
    const float* runningSum = state->history.runningSum();

    // Harmonic-product onset detector over the raw magnitudes.
    const double rises = CountHarmonicRises(mag.data(), candidates, weights, hpsPrevious.data());
    if (onset.Update(rises, rate)) state->pending.Add(frameIndex);

    while (state->pending.size() > 0) {
      PendingEvent& oldest = state->pending.at(0);
      if (frameIndex - oldest.startFrame < kEventFrames) break;
      // Complete: centre each block, then report.
      for (int b = 0; b < kBlocksPerEvent; ++b) {
        float* block = oldest.blocks + b * kBandCount;
        double sum = 0.0;
        for (int k = 0; k < kBandCount; ++k) sum += block[k];
        const double mean = sum * (1.0 / 64.0);
        for (int k = 0; k < kBandCount; ++k) block[k] = float(block[k] - mean);
      }
      int result = blocks(context, oldest.blocks, oldest.startFrame);
      state->pending.RemoveOldest();
      if (result != 0) return result;
    }
    if (state->pending.size() > 0) {
      for (int k = 0; k < kBandCount; ++k) {
        const float mean = runningSum[k] * -0.015625f;
        state->increment[k] = 0.125 * (v[k] + mean);
      }
    }
    for (int i = 0; i < state->pending.size(); ++i) {
      PendingEvent& event = state->pending.at(i);
      const int d = frameIndex - event.startFrame;
      const int s = d / kBlockFrames, b = s / 4, r = s % 4;
      if (r != 0) continue;  // between blocks
      float* block = event.blocks + b * kBandCount;
      for (int k = 0; k < kBandCount; ++k) block[k] = float(block[k] + state->increment[k]);
    }
    state->frame += kHopSize;
    if (state->frame + kFrameSize > std::end(state->samples)) {
      std::memcpy(state->samples, state->frame, sizeof(float) * kHopSize);
      state->frame = state->samples;
    }
  }
  return 0;
}

int analyzeStream(brek::SimpleSoundStream& stream, void* context, EventCallback callback,
                  const AnalysisOptions* options) {
  const int count = (options != nullptr && options->count != 0) ? options->count : 1;
  std::vector<unsigned char> indices(size_t(kBlocksPerEvent * count));
  std::vector<double> distances(size_t(kBlocksPerEvent * count));
  QuantiseContext quantise{context, callback, count, indices.data(), distances.data()};
  return detectEvents(stream, &quantise, Quantise,
                      options != nullptr ? options->abortCallback : nullptr,
                      options != nullptr ? options->abortContext : nullptr);
}

}  // namespace brek::zomelo
