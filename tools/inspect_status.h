// harkwell-inspect status: what the engine is doing, for scripts.
#pragma once

namespace harkwell_inspect {

// The engine's status file as one JSON object on stdout, with "running": whether the engine
// that wrote it runs now. 0; 1 with a message on stderr when there is no whole status.
int PrintEngineStatus();

}  // namespace harkwell_inspect
