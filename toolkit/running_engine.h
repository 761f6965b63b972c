// Which program is the running Harkwell Engine: the one registered under its creator signature.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/four_cc.h"

namespace brek {

inline constexpr uint32_t kEngineSignature = platform::FourCC("#BRk");

// The process ID of the running engine; 0 when none runs.
pid_t RunningEnginePid();

}  // namespace brek
