// harkwell-inspect identify: which stored tracks audio files are, asked of a harkwell-server.
#pragma once

#include <string>

namespace harkwell_inspect {

inline constexpr const char* kDefaultIdentifyServer = "127.0.0.1:8080";
// The sound server's own name for its default input.
inline constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";

// For each file one JSON object per line on stdout, {"path": ..., "matches": [...]}. 0 when
// every file was read and answered; 1 otherwise, with the reason on stderr for each file that
// was not (the others still get their line).
int IdentifyFiles(const std::string& server, int fileCount, char** files);

// Listens to the sound input `source` (empty: the default one) for at most `seconds`, asking
// the server as it goes; one JSON line {"source": ..., "seconds": ..., "matches": [...]}. 0
// when the server answered; 1 with the reason on stderr when nothing could be recorded, only
// silence was heard or the server could not be asked.
int IdentifyListening(const std::string& server, const std::string& source, double seconds);

}  // namespace harkwell_inspect
