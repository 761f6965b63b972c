// "Identify a Song" in the window: the recording and the questions to the identification
// service run on a thread of their own; the window reads how far they are on its own timer, so
// its thread never waits for sound or network.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "query/listen.h"

namespace brek::zomelo {

// The words the window shows for a finished listening.
std::string DescribeListenResult(const harkwell_query::ListenResult& result);
// The level meter's value, 0 .. 100, for an RMS level: -60 dBFS (the noise floor) to 0 dBFS.
int LevelMeterValue(float level);

class SongListener {
 public:
  SongListener() = default;
  ~SongListener();  // cancels, and waits for the thread (at most one question's time)
  SongListener(const SongListener&) = delete;
  SongListener& operator=(const SongListener&) = delete;

  // Starts listening to the default sound input for `seconds`, asking the lookup host's HTTP
  // port; false when a listening runs already. Main thread.
  bool Start(double seconds);
  // Asks the listening to stop; it ends as cancelled soon after. Any thread.
  void Cancel() { cancel_ = true; }

  struct State {
    bool listening = false;  // started and not yet taken by Poll
    bool finished = false;   // the listening ended: `result` holds how
    double seconds = 0.0;    // audio heard so far
    float level = 0.0f;      // of the last tenth of a second
    harkwell_query::ListenResult result;
  };
  // Where the listening is. A finished listening is reported once, its thread then joined.
  // Main thread.
  State Poll();

 private:
  void Listen(double seconds);

  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;  // guards state_
  State state_;
};

}  // namespace brek::zomelo
