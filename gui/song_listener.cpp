/*
 * Turns a listening's outcome and input level into the window's words and meter value, and runs
 * one listening at a time on a worker thread. Start resets the shared State and launches Listen,
 * which writes progress and then its result into that State under the mutex. Poll copies the
 * State, clears it once finished and joins the thread, so a new Start succeeds only after the
 * finished listening has been polled.
 */
#include "gui/song_listener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/pulse_capture.h"
#include "engine/lookup_host.h"

namespace brek::zomelo {

namespace {

using harkwell_query::ListenOutcome;
using harkwell_query::ListenResult;

// 83.4 s as "1:23".
std::string MinutesAndSeconds(double seconds) {
  // Negative durations show as 0:00, and minutes are not wrapped into hours, so 3725 s gives
  // "62:05".
  const int whole = std::max(0, int(seconds));
  char text[32];
  snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string DescribeListenResult(const ListenResult& result) {
  switch (result.outcome) {
    case ListenOutcome::kAnswered: {
      // Only the first match in the list is described; any others are not shown.
      if (result.matches.empty()) return "No match";
      const brek::zomelo::Match& best = result.matches.front();
      std::string text = best.title.empty() ? "An untitled track" : "\u201c" + best.title + "\u201d";
      if (!best.artist.empty()) text += " by " + best.artist;
      text += ", from " + MinutesAndSeconds(best.offset) + " into the track";
      // Its name is one uploader's word: no second source has confirmed it.
      if (!best.confirmed) text += " (unconfirmed)";
      return text;
    }
    case ListenOutcome::kSilence:
      return "Heard nothing: is the music playing, and the sound input's volume up?";
    case ListenOutcome::kCannotRecord:
      return "Could not listen: " + result.problem + ".";
    case ListenOutcome::kCannotAsk:
      return "Could not ask what it is: " + result.problem + ".";
    case ListenOutcome::kCancelled:
      break;
  }
  // kCancelled and any outcome value not listed above both end here.
  return "Cancelled";
}

int LevelMeterValue(float level) {
  // Zero, negative and NaN levels all fail this test and read 0, which also keeps log10 away from
  // them.
  if (!(level > 0.0f)) return 0;
  const double db = 20.0 * std::log10(double(level));
  // Example: 0.1 is -20 dB and (40 / 60) * 100 gives 66; 1.0 gives 100; anything above 1.0 is
  // clamped to 100.
  return int(std::clamp((db + 60.0) / 60.0 * 100.0, 0.0, 100.0));
}

SongListener::~SongListener() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

bool SongListener::Start(double seconds) {
  // The thread stays joinable after it finishes until Poll joins it, so a result not yet polled
  // blocks a new start.
  if (thread_.joinable()) return false;
  cancel_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State{};
    state_.listening = true;
  }
  thread_ = std::thread(&SongListener::Listen, this, seconds);
  return true;
}

SongListener::State SongListener::Poll() {
  State state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state = state_;
    // Cleared only once finished, so the result is handed out once and later polls see an idle
    // State.
    if (state_.finished) state_ = State{};
  }
  if (state.finished && thread_.joinable()) thread_.join();
  return state;
}

void SongListener::Listen(double seconds) {
  ListenResult result;
  char host[256];
  int port = 0;
  brek::PulseCapture capture;
  brek::CaptureFailure failure;
  // Each failure skips recording and fills the result directly, so the window still receives a
  // finished State with a reason.
  if (LookupHost(host, sizeof host, &port) != 0) {
    result.outcome = ListenOutcome::kCannotAsk;
    result.problem = "the identification service's address is not HOST or HOST:PORT";
  } else if (capture.Open("", &failure, &result.problem) != 0) {
    result.outcome = ListenOutcome::kCannotRecord;
  } else {
    result = harkwell_query::ListenAndIdentify(
        capture, seconds, harkwell_query::AskServer(host, port),
        [this](double heard, float level) {
          std::lock_guard<std::mutex> lock(mutex_);
          state_.seconds = heard;
          state_.level = level;
          // Returns false once Cancel has been called, telling ListenAndIdentify to stop early.
          return !cancel_;
        });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_.result = std::move(result);
  state_.finished = true;
}

}  // namespace brek::zomelo
