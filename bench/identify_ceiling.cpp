// The ceiling of identification for clips cut from a stored track: the share of the track's
// stored events inside each clip that the clip's query reproduces at the true alignment. No
// index or decision can answer from more than that, so it tells losses of the fingerprint apart
// from losses of the lookup.
//
//   identify_ceiling [--speed F] TRACK CLIP START [CLIP START ...]
//
// TRACK is the file as it was stored (its events come from the engine's detector on it, as an
// upload's do); each CLIP was cut from it at START seconds and then altered, played F times as
// fast with --speed (default 1). Prints one JSON line per clip: {"clip", "events" (stored
// events whose four blocks lie inside the clip's query), "reproduced", "ceiling"; "pairs"
// (the peak pairs an import stores whose two peaks lie inside the clip), "pairsReproduced",
// "queryPairs" (the pairs the query sends)}; ceiling is null when no event lies inside.
//
// A stored peak pair is reproduced when the query holds its key at its anchor's frame, within
// a frame either side.
//
// An event is reproduced when at least 3 of its 4 blocks' stored codewords are among the
// query's chosen codewords of the block at the same position (codebook A for the first block,
// B for the others), the four positions shifted together by at most one frame: a clip's start
// is generally between two frames of the track's grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/band_frames.h"
#include "analysis/event_detection.h"
#include "analysis/peak_pairs.h"
#include "audio/resampled_sound_stream.h"
#include "audio/simple_sound_file.h"
#include "query/clip_query.h"
#include "wire/identify_format.h"

namespace {

using brek::zomelo::BlockChoices;
using brek::zomelo::kBlockSpacing;
using brek::zomelo::kCodewordsPerEvent;
using brek::zomelo::kHopSize;

struct StoredEvent {
  int frame;
  unsigned char codewords[kCodewordsPerEvent];
};

int AddEvent(void* context, int count, const unsigned char* indices, const double*,
             int startFrame) {
  StoredEvent event{startFrame, {}};
  for (int b = 0; b < kCodewordsPerEvent; ++b) event.codewords[b] = indices[b * count];
  static_cast<std::vector<StoredEvent>*>(context)->push_back(event);
  return 0;
}

void AddFrame(void* context, int frame, const float* magnitudes, int binCount) {
  static_cast<brek::zomelo::PeakPairFinder*>(context)->AddFrame(frame, magnitudes, binCount);
}

// 0 and the track's events as the engine finds them and its peak pairs as an import stores
// them, or -1.
int TrackEvents(const char* path, std::vector<StoredEvent>* events,
                std::vector<brek::zomelo::PeakPair>* pairs) {
  brek::SimpleSoundFile_QT file(path);
  if (file.moreData == 0) return -1;
  brek::zomelo::PeakPairFinder finder(brek::zomelo::kStoredPeakDensity);
  const brek::zomelo::FrameObserver observer{AddFrame, &finder};
  const brek::zomelo::AnalysisOptions options{0, nullptr, nullptr, &observer};
  int result;
  if (file.rate == brek::zomelo::kAnalysisRate) {
    result = brek::zomelo::analyzeStream(file, events, AddEvent, &options);
  } else {
    brek::ResampledSoundStream resampled(file, brek::zomelo::kAnalysisRate);
    result = brek::zomelo::analyzeStream(resampled, events, AddEvent, &options);
  }
  *pairs = finder.Finish();
  return result == 0 ? 0 : -1;
}

bool Holds(const uint8_t* choices, int count, unsigned char codeword) {
  for (int i = 0; i < count; ++i) {
    if (choices[i] == codeword) return true;
  }
  return false;
}

// Blocks of `event` found in the query at entries entries[b] + shift.
int Agreeing(const StoredEvent& event, const std::vector<BlockChoices>& blocks,
             const long* entries, long shift) {
  int agreeing = 0;
  for (int b = 0; b < kCodewordsPerEvent; ++b) {
    const long entry = entries[b] + shift;
    if (entry < 1 || entry >= long(blocks.size())) continue;
    const BlockChoices& block = blocks[size_t(entry)];
    agreeing += b == 0 ? Holds(block.a, block.aCount, event.codewords[b])
                       : Holds(block.b, block.bCount, event.codewords[b]);
  }
  return agreeing;
}

}  // namespace

int main(int argc, char** argv) {
  double speed = 1.0;
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--speed") == 0) {
    speed = std::atof(argv[2]);
    next = 3;
  }
  if (argc - next < 3 || (argc - next) % 2 != 1 || !(speed > 0.5 && speed < 2.0)) {
    std::fprintf(stderr, "usage: identify_ceiling [--speed F] TRACK CLIP START [CLIP START ...]\n");
    return 2;
  }
  std::vector<StoredEvent> events;
  std::vector<brek::zomelo::PeakPair> storedPairs;
  if (TrackEvents(argv[next], &events, &storedPairs) != 0) {
    std::fprintf(stderr, "identify_ceiling: %s: cannot be analysed\n", argv[next]);
    return 1;
  }
  int status = 0;
  for (int i = next + 1; i + 1 < argc; i += 2) {
    const char* clip = argv[i];
    const double start = std::atof(argv[i + 1]);
    brek::zomelo::IdentifyQuery query;
    if (harkwell_query::QueryFromFile(clip, &query) != 0) {
      std::fprintf(stderr, "identify_ceiling: %s: no audio that can be decoded\n", clip);
      status = 1;
      continue;
    }
    const long size = long(query.blocks.size());
    // Frame j of the track holds the samples from 1024(j - 1); frame i of the clip those from
    // 1024(i - 1) of the clip, which are the track's from start + 1024(i - 1) x speed.
    const double startSamples = start * brek::zomelo::kAnalysisRate;
    int inside = 0, reproduced = 0;
    for (const StoredEvent& event : events) {
      // Where each block falls in the clip (at another speed, its blocks are closer together).
      long entries[kCodewordsPerEvent];
      for (int b = 0; b < kCodewordsPerEvent; ++b) {
        const double frame = double(event.frame) + double(b * kBlockSpacing);
        entries[b] = std::lround((frame * kHopSize - startSamples) / (speed * kHopSize));
      }
      if (entries[0] < 1 || entries[kCodewordsPerEvent - 1] >= size) continue;
      ++inside;
      for (long shift = -1; shift <= 1; ++shift) {
        if (Agreeing(event, query.blocks, entries, shift) >= kCodewordsPerEvent - 1) {
          ++reproduced;
          break;
        }
      }
    }
    std::vector<std::pair<uint32_t, int32_t>> queryPairs;
    for (const auto& pair : query.pairs) queryPairs.emplace_back(pair.key, pair.frame);
    std::sort(queryPairs.begin(), queryPairs.end());
    int pairsInside = 0, pairsReproduced = 0;
    for (const brek::zomelo::PeakPair& pair : storedPairs) {
      const long entry =
          std::lround((double(pair.frame) * kHopSize - startSamples) / (speed * kHopSize));
      const long span = long(pair.key & 63u);
      if (entry < 1 || entry + span >= size) continue;
      ++pairsInside;
      for (long shift = -1; shift <= 1; ++shift) {
        if (std::binary_search(queryPairs.begin(), queryPairs.end(),
                               std::make_pair(pair.key, int32_t(entry + shift)))) {
          ++pairsReproduced;
          break;
        }
      }
    }
    std::string ceiling = inside > 0 ? std::to_string(double(reproduced) / inside) : "null";
    std::printf(
        "{\"clip\": \"%s\", \"events\": %d, \"reproduced\": %d, \"ceiling\": %s, "
        "\"pairs\": %d, \"pairsReproduced\": %d, \"queryPairs\": %zu}\n",
        clip, inside, reproduced, ceiling.c_str(), pairsInside, pairsReproduced,
        query.pairs.size());
  }
  return status;
}
