// Identification of what is playing: records a growing clip, asks the service every few
// seconds of audio and stops at the first convincing answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/sound_capture.h"
#include "wire/identify_format.h"

namespace harkwell_query {

constexpr double kDefaultListenSeconds = 12.0;
constexpr double kMaxListenSeconds = 30.0;
// The clip is asked about after every this much more audio, and once more at the end.
constexpr double kAskEverySeconds = 2.5;
// An answer whose best match is this sure ends the listening early.
constexpr double kConvincingConfidence = 0.9;
// A clip whose every tenth of a second stays below this RMS level (-60 dBFS) heard nothing.
constexpr float kNoiseFloor = 0.001f;

enum class ListenOutcome {
  kAnswered,      // the service answered: `matches`, maybe none
  kSilence,       // nothing above the noise floor the whole time; nothing was asked
  kCannotRecord,  // the recording stopped
  kCannotAsk,     // the service could not be asked, or answered with an error
  kCancelled,
};

struct ListenResult {
  ListenOutcome outcome = ListenOutcome::kCancelled;
  double seconds = 0.0;  // audio listened to
  std::vector<brek::zomelo::Match> matches;
  std::string problem;  // for kCannotRecord and kCannotAsk, in plain words
};

// Asks the service about a clip: 0 with its matches, or -1 with `problem`.
using AskService = std::function<int(const brek::zomelo::IdentifyQuery& query,
                                     std::vector<brek::zomelo::Match>* matches,
                                     std::string* problem)>;
// Told after every tenth of a second of audio: the seconds heard so far and that tenth's RMS
// level (0 .. 1). Returning false cancels.
using ListenProgress = std::function<bool(double seconds, float level)>;

// The asker of the identification service at host:port (POST /identify).
AskService AskServer(const std::string& host, int port);

// Listens to `capture` for at most `seconds` (capped at kMaxListenSeconds) on the calling
// thread, which it blocks; `progress` may be empty.
ListenResult ListenAndIdentify(brek::SoundCapture& capture, double seconds,
                               const AskService& ask, const ListenProgress& progress);

}  // namespace harkwell_query
