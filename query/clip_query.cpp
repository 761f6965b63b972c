#include "query/clip_query.h"

#include <algorithm>

#include "analysis/band_frames.h"
#include "audio/resampled_sound_stream.h"
#include "audio/sample_span_stream.h"
#include "audio/simple_sound_file.h"
#include "query/peak_pair_query.h"

namespace harkwell_query {

namespace {

using brek::zomelo::BlockChoices;
using brek::zomelo::kMaxChoices;

// The nearest codeword, and the next ones while within kChoiceDistanceRatio of its distance.
uint8_t Choose(const uint8_t* nearest, const float* distances, uint8_t* choices) {
  uint8_t count = 1;
  choices[0] = nearest[0];
  while (count < kMaxChoices && count < kNearestKept &&
         distances[count] <= kChoiceDistanceRatio * distances[0]) {
    choices[count] = nearest[count];
    ++count;
  }
  return count;
}

}  // namespace

void ChooseCodewords(const DenseBlocks& blocks, brek::zomelo::IdentifyQuery* query) {
  const size_t count = std::min(blocks.blocks.size(), brek::zomelo::kMaxQueryBlocks);
  query->blocks.assign(count, BlockChoices{});
  for (size_t t = size_t(blocks.first); t < count; ++t) {
    const BlockNearest& nearest = blocks.blocks[t];
    BlockChoices& block = query->blocks[t];
    block.aCount = Choose(nearest.a, nearest.aDistance, block.a);
    block.bCount = Choose(nearest.b, nearest.bDistance, block.b);
  }
}

int QueryFromStream(brek::SimpleSoundStream& stream, brek::zomelo::IdentifyQuery* query) {
  *query = brek::zomelo::IdentifyQuery{};
  if (stream.moreData == 0) return -1;
  brek::ResampledSoundStream resampled(stream, brek::zomelo::kAnalysisRate);
  if (resampled.moreData == 0) return -1;
  // The clip is read once and analysed from memory: the blocks once, the peaks at several
  // phases. A query holds the blocks of its first kMaxQueryBlocks frames (and fewer pairs), so
  // a longer file is read no further than they reach.
  constexpr size_t kMostSamples =
      (brek::zomelo::kMaxQueryBlocks + 16) * size_t(brek::zomelo::kHopSize);
  std::vector<float> samples;
  while (resampled.moreData == 1 && samples.size() < kMostSamples) {
    const size_t at = samples.size();
    samples.resize(at + size_t(brek::zomelo::kHopSize));
    if (int status = resampled.read(brek::zomelo::kHopSize, &samples[at])) return status;
  }
  if (resampled.length() > 0 && size_t(resampled.length()) < samples.size()) {
    samples.resize(size_t(resampled.length()));
  }
  brek::SampleSpanStream clip(samples.data(), samples.size(), brek::zomelo::kAnalysisRate);
  DenseBlocks blocks;
  if (int status = ComputeDenseBlocks(clip, &blocks)) return status;
  ChooseCodewords(blocks, query);
  query->pairs = PeakPairsOfClip(samples.data(), samples.size());
  return 0;
}

int QueryFromFile(const char* path, brek::zomelo::IdentifyQuery* query) {
  brek::SimpleSoundFile_QT file(path, brek::DemuxerChoice::kAnyAudio);
  return QueryFromStream(file, query) == 0 ? 0 : -1;
}

}  // namespace harkwell_query
