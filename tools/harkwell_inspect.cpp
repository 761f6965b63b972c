// harkwell-inspect: what the engine sees in a file, from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/decoder_library.h"
#include "query/listen.h"
#include "tools/inspect_fingerprint.h"
#include "tools/inspect_identify.h"
#include "tools/inspect_identity.h"
#include "tools/inspect_status.h"
#include "tools/inspect_tags.h"

namespace {

// Declared ahead because Identify, defined first, returns it for malformed options.
int Usage();

// identify's options: [--server HOST:PORT] then either FILE... or --listen [SECONDS] with
// [--source NAME], the options in any order.
int Identify(int argc, char** argv) {
  std::string server = harkwell_inspect::kDefaultIdentifyServer;
  std::string source;
  bool listen = false, sourceGiven = false;
  double seconds = harkwell_query::kDefaultListenSeconds;
  int i = 0;
  // Reads options until the first argument that is not one, so i ends at the first file. A
  // trailing --server or --source with no value also stops the loop and is left as a file.
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--server") == 0 && i + 1 < argc) {
      server = argv[++i];
    } else if (strcmp(arg, "--source") == 0 && i + 1 < argc) {
      source = argv[++i];
      sourceGiven = true;
    } else if (strcmp(arg, "--listen") == 0) {
      listen = true;
      // The next argument counts as SECONDS unless it starts with '-', so "--listen --source x"
      // keeps the default. A file name after --listen is read as a number and refused.
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        char* end = nullptr;
        seconds = strtod(argv[++i], &end);
        // !(seconds > 0) also refuses NaN; trailing text such as "5s" is caught through end.
        if (*end != '\0' || !(seconds > 0) || seconds > harkwell_query::kMaxListenSeconds) {
          fprintf(stderr, "harkwell-inspect: --listen wants 0 < SECONDS <= %.0f, not '%s'\n",
                  harkwell_query::kMaxListenSeconds, argv[i]);
          return 2;
        }
      }
    } else {
      break;
    }
  }
  if (listen) {
    // Listening takes no files, so any argument left over is a usage error.
    if (i != argc) return Usage();
    return harkwell_inspect::IdentifyListening(server, source, seconds);
  }
  // --source applies only to listening, and file mode needs at least one file.
  if (sourceGiven || i == argc) return Usage();
  // Only the file path calls EnterDecoderLibrary here, before any file is decoded.
  brek::EnterDecoderLibrary();
  return harkwell_inspect::IdentifyFiles(server, argc - i, argv + i);
}

int Usage() {
  fputs(
      "usage: harkwell-inspect COMMAND [FILE...]\n"
      "  tags FILE...   the tags of each file as the engine reads them, one JSON object per line\n"
      "  fingerprint FILE... | fingerprint FILE --record OUT\n"
      "                 the fingerprint events of each file, one JSON object per line;\n"
      "                 with --record, the HWS record the engine would upload, into OUT\n"
      "  id FILE...     the track identity of each file, one JSON object per line\n"
      "  identify [--server HOST:PORT] FILE...\n"
      "                 the stored tracks each file is, asked of harkwell-server (default\n"
      "                 127.0.0.1:8080), one JSON object per line\n"
      "  identify [--server HOST:PORT] --listen [SECONDS] [--source NAME]\n"
      "                 what is playing: listens to the default sound input (or NAME) for at\n"
      "                 most SECONDS (default 12, at most 30), asks the server as it goes and\n"
      "                 stops at a convincing answer; one JSON object\n"
      "  normalise      each line of standard input in the normalised form\n"
      "  trackid        for each line artist<TAB>title<TAB>album<TAB>genre of standard input,\n"
      "                 the track ID in hex or rejected:<list>\n"
      "  status         what the engine is doing, as one JSON object with \"running\"\n",
      stderr);
  // Exit status 2 marks a usage error, as the option errors above do.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] is the command and its own arguments start at argv[2], hence argc - 2 and argv + 2
  // below.
  if (argc < 2) return Usage();
  const char* command = argv[1];
  if (strcmp(command, "tags") == 0) {
    if (argc < 3) return Usage();
    return harkwell_inspect::InspectTags(argc - 2, argv + 2);
  }
  if (strcmp(command, "id") == 0) {
    if (argc < 3) return Usage();
    return harkwell_inspect::InspectIds(argc - 2, argv + 2);
  }
  if (strcmp(command, "fingerprint") == 0) {
    if (argc < 3) return Usage();
    brek::EnterDecoderLibrary();
    // Only the exact form "fingerprint FILE --record OUT" writes a record; any other argument list
    // is taken as files.
    if (argc == 5 && strcmp(argv[3], "--record") == 0) {
      return harkwell_inspect::WriteRecordFile(argv[2], argv[4]);
    }
    return harkwell_inspect::InspectFingerprints(argc - 2, argv + 2);
  }
  if (strcmp(command, "identify") == 0) return Identify(argc - 2, argv + 2);
  // These commands read standard input and ignore any further arguments.
  if (strcmp(command, "normalise") == 0) return harkwell_inspect::NormaliseLines();
  if (strcmp(command, "trackid") == 0) return harkwell_inspect::TrackIdLines();
  if (strcmp(command, "status") == 0) return harkwell_inspect::PrintEngineStatus();
  fprintf(stderr, "harkwell-inspect: unknown command '%s'\n", command);
  return Usage();
}
