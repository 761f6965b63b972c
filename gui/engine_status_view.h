// What the preferences window says about the engine under its switch: one line of state, one
// of progress, and whether it offers to start the engine now.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "toolkit/engine_status.h"

namespace brek::zomelo {

inline constexpr const char* kNotRunningText = "Not running: it starts at your next login";

struct EngineStatusText {
  std::string state;
  std::string progress;  // may be empty
  bool startNow = false;
  // While it fingerprints the n-th of m tracks: n/m in thousandths, for a progress bar beside
  // the state line; -1 otherwise.
  int fingerprinted = -1;
};

// For a switched-on engine: `status` is the status file's content (nullptr when there is no
// whole one), `runningEngine` the running engine's process ID (0 for none), `now` the time the
// "Done at 14:02" of a finished run is told against (an earlier day names its date).
EngineStatusText DescribeEngineStatus(const EngineStatus* status, pid_t runningEngine,
                                      time_t now);

}  // namespace brek::zomelo
