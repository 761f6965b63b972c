/*
 * Walks the platform process list and returns the pid of the first process with signature
 * kEngineSignature, or 0 once GetNextProcess stops without finding one.
 */
#include "toolkit/running_engine.h"

#include "platform/processes.h"

namespace brek {

pid_t RunningEnginePid() {
  platform::ProcessSerialNumber psn{0, platform::kNoProcess};
  while (platform::GetNextProcess(&psn) == platform::noErr) {
    platform::ProcessInfoRec info{};
    info.processInfoLength = sizeof info;
    if (platform::GetProcessInformation(&psn, &info) == platform::noErr &&
        info.processSignature == kEngineSignature) {
      return info.processID;
    }
  }
  return 0;
}

}  // namespace brek
