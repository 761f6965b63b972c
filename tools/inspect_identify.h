// harkwell-inspect identify: which stored tracks audio files are, asked of a harkwell-server.
#pragma once

#include <string>

namespace harkwell_inspect {

inline constexpr const char* kDefaultIdentifyServer = "127.0.0.1:8080";

// For each file one JSON object per line on stdout, {"path": ..., "matches": [...]}. 0 when
// every file was read and answered; 1 otherwise, with the reason on stderr for each file that
// was not (the others still get their line).
int IdentifyFiles(const std::string& server, int fileCount, char** files);

}  // namespace harkwell_inspect
