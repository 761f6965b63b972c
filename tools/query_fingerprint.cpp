/*
 * Turns an audio file into identification query events. QueryFingerprint decodes the file,
 * resamples it to the analysis rate and runs the event analysis, which calls AddQueryEvent once
 * per detected event with the events vector as context. AddQueryEvent keeps each block's nearest
 * codeword and adds further candidates only while they stay close to it.
 */
#include "tools/query_fingerprint.h"

#include "analysis/event_detection.h"
#include "audio/resampled_sound_stream.h"
#include "audio/simple_sound_file.h"

namespace harkwell_inspect {

namespace {

using brek::zomelo::kCodewordsPerEvent;
using harkwell_server::kMaxChoices;
using harkwell_server::QueryEvent;

// For each block, `indices` and `distances` hold `count` candidates starting at block * count, and
// the one at position 0 is treated as the reference distance. For example, with distances 10, 12,
// 14 and a ratio of 1.3 the limit is 13: 12 is kept and 14 stops the loop, so kept is 2.
int AddQueryEvent(void* context, int count, const unsigned char* indices,
                  const double* distances, int startFrame) {
  auto* events = static_cast<std::vector<QueryEvent>*>(context);
  QueryEvent event{};
  event.frame = startFrame;
  for (int block = 0; block < kCodewordsPerEvent; ++block) {
    const unsigned char* nearest = indices + block * count;
    const double* distance = distances + block * count;
    // Starting at 1 means the nearest codeword is always kept, whatever the distances.
    int kept = 1;
    while (kept < count && kept < kMaxChoices &&
           distance[kept] <= kChoiceDistanceRatio * distance[0]) {
      ++kept;
    }
    for (int i = 0; i < kept; ++i) event.choices[block][i] = nearest[i];
    event.choiceCount[block] = uint8_t(kept);
  }
  events->push_back(event);
  return 0;
}

}  // namespace

int QueryFingerprint(const char* path, std::vector<QueryEvent>* events) {
  // Cleared first so events from an earlier call never mix with this file's.
  events->clear();
  brek::SimpleSoundFile_QT file(path, brek::DemuxerChoice::kAnyAudio);
  // moreData of 0 at either stage means there is nothing to decode or resample, so the query fails
  // before analysis starts.
  if (file.moreData == 0) return -1;
  brek::ResampledSoundStream stream(file, brek::zomelo::kAnalysisRate);
  if (stream.moreData == 0) return -1;
  const brek::zomelo::AnalysisOptions options{kMaxChoices, nullptr, nullptr};
  return brek::zomelo::analyzeStream(stream, events, AddQueryEvent, &options) == 0 ? 0 : -1;
}

}  // namespace harkwell_inspect
