// The job of one wanted track, in two parts: the analysis (read its tags, check it is worth
// analysing, fingerprint it into an HWS record in a temporary file), which may run on any
// thread, and the sending (upload the record, log the analyzed line), on the worker thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "engine/temp_file.h"
#include "library/track_metadata.h"

namespace brek {
class Trigger;
}

namespace brek::zomelo {

class Harkwell;

// The name prefix of the temporary file that holds a record while it is made.
inline constexpr const char* kRecordFilePrefix = "harkwell-hws";

// What the analysis of one track left for its sending.
struct TrackAnalysis {
  TempFile record{kRecordFilePrefix};  // removed with the analysis
  TrackMetadata tags{};
  uint32_t length = 0;  // bytes of a whole record to send; 0 when there is none
  int result = 0;       // the job's result when there is nothing to send
};

// The analysis part. With nothing to send, `analysis.result` is 0 when the track is skipped
// (tags incomplete, no audio, not 60 to 600 s long, not 44100 Hz, a stop seen during the
// analysis, a record over 32768 bytes), -1 when the temporary file was not made, the tags could
// not be read, or a stop was seen after the analysis, or an errno value when the record could
// not be written. Pauses while the user is active; ends early once `stop` is raised.
void AnalyzeTrackRecord(const char* path, const uint8_t* trackId, Trigger* stop,
                        TrackAnalysis& analysis);

// The sending part: uploads a whole record and logs the analyzed line. The job's result: 0 when
// the record was uploaded or there was nothing to send and the analysis said 0; -1 for a stop
// seen after the connect or the send; the errno value of the upload; or the analysis's result.
int SendTrackRecord(Harkwell& engine, TrackAnalysis& analysis, const sockaddr_in* server,
                    Trigger* stop);

// The analysis's continue-check: -1 once `stop` is raised; otherwise waits, one second at a
// time, while the user is active, then 0.
int pauseOrStop(Trigger* stop);

}  // namespace brek::zomelo
