/*
 * Prints the engine's status file as one JSON line with an added "running" flag, or explains on
 * stderr why no whole status could be read.
 */
#include "tools/inspect_status.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "toolkit/engine_status.h"
#include "toolkit/running_engine.h"
#include "tools/json_lines.h"

namespace harkwell_inspect {

int PrintEngineStatus() {
  brek::EngineStatus status;
  if (brek::ReadEngineStatus(&status) != 0) {
    char path[1024];
    // If even the status file's path cannot be worked out, the message names "(none)" in its
    // place.
    if (brek::EngineStatusPath(path, sizeof path) != 0) snprintf(path, sizeof path, "(none)");
    fprintf(stderr, "harkwell-inspect: no engine status: %s is missing or not a whole status\n",
            path);
    return 1;
  }
  nlohmann::ordered_json line = nlohmann::ordered_json::parse(brek::FormatEngineStatus(status));
  // True only when the pid written in the status equals the pid RunningEnginePid reports at this
  // moment.
  line["running"] = status.pid == brek::RunningEnginePid();
  PrintJsonLine(line);
  return 0;
}

}  // namespace harkwell_inspect
