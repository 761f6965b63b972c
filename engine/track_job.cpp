/*
 * Runs one track's job. Analyze writes the record into the TempFile held by TrackAnalysis and sets
 * its length only when a whole record within the size limit was written. SendTrackRecord then
 * either uploads those length bytes and logs the track, or hands back the stored analysis result.
 */
#include "engine/track_job.h"

#include <cerrno>

#include "analysis/hws_record.h"
#include "analysis/track_record.h"
#include "engine/activity_log.h"
#include "engine/harkwell.h"
#include "engine/server_messages.h"
#include "engine/trigger.h"
#include "engine/user_activity.h"

namespace brek::zomelo {

// Loops so that the stop is checked again after each pause the user-activity gate makes.
int pauseOrStop(Trigger* stop) {
  for (;;) {
    if (stop->IsRaised()) return -1;
    if (!PauseWhileUserActive()) return 0;
  }
}

namespace {

// Adapts pauseOrStop to the void* continue-check that WriteTrackRecord takes.
int PauseOrStop(void* stop) { return pauseOrStop(static_cast<Trigger*>(stop)); }

// The analysis's result, and the record's length when there is one to send.
int Analyze(const char* path, const uint8_t* trackId, Trigger* stop, TrackAnalysis& analysis) {
  FILE* file = analysis.record.file();
  if (file == nullptr) return -1;
  switch (WriteTrackRecord(path, trackId, file, PauseOrStop, stop, analysis.tags)) {
    case TrackRecordResult::kWritten: break;
    case TrackRecordResult::kTagsUnreadable: return -1;
    case TrackRecordResult::kWriteFailed: return EIO;
    default: return 0;  // skipped; a stop seen during the analysis is the run's to notice
  }
  if (stop->IsRaised()) return -1;
  if (WriteRecordEnd(file) != 0 || fflush(file) != 0) return EIO;
  const long length = ftell(file);
  if (length < 0) return errno;
  // An oversized record leaves length at 0, so the job ends with result 0 and no upload.
  if (uint32_t(length) > kMaxRecordSize) return 0;  // too large to send
  analysis.length = uint32_t(length);
  return 0;
}

}  // namespace

void AnalyzeTrackRecord(const char* path, const uint8_t* trackId, Trigger* stop,
                        TrackAnalysis& analysis) {
  analysis.result = Analyze(path, trackId, stop, analysis);
}

int SendTrackRecord(Harkwell& engine, TrackAnalysis& analysis, const sockaddr_in* server,
                    Trigger* stop) {
  // A length of 0 means nothing to send: a skip, a failure or an oversized record.
  if (analysis.length == 0) return analysis.result;
  FILE* file = analysis.record.file();
  if (int result = UploadRecord(*server, file, analysis.length, *stop)) return result;
  LogAnalyzed(engine.logFile(), analysis.tags.artist, analysis.tags.title);
  return 0;
}

}  // namespace brek::zomelo
