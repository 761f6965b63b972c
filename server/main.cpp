// harkwell-server: a reference analysis server and song-identification service. It answers the
// engine's host lookup and identification queries over HTTP, tells the engine which tracks it
// wants, validates, indexes and stores every uploaded record, and imports audio files directly.
//
//   harkwell-server [--lookup ADDR:PORT] [--listen ADDR] [--port N] [--advertise NAME]
//                   [--db FILE] [--policy new|all|none]
//   harkwell-server --list [--db FILE]
//   harkwell-server [--db FILE] --import PATH...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoder_library.h"
#include "server/http/http_service.h"
#include "server/import/track_import.h"
#include "server/index/event_keys.h"
#include "server/net/connection_loop.h"
#include "server/store/sqlite_record_store.h"

namespace {

using namespace harkwell_server;

struct Options {
  std::string lookup = "127.0.0.1:8080";
  std::string listen = "127.0.0.1";
  int port = 5748;
  std::string advertise;  // default: the listen address
  std::string db = "harkwell-server.db";
  Policy policy = Policy::kNew;
  bool list = false;
  std::vector<std::string> import;
};

volatile sig_atomic_t gStop = 0;

int Usage() {
  fputs(
      "usage: harkwell-server [--lookup ADDR:PORT] [--listen ADDR] [--port N]\n"
      "                       [--advertise NAME] [--db FILE] [--policy new|all|none]\n"
      "       harkwell-server --list [--db FILE]\n"
      "       harkwell-server [--db FILE] --import PATH...\n",
      stderr);
  return 2;
}

// 0 and `options` filled, or the usage's exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--list") {
      options->list = true;
    } else if (arg == "--import") {
      options->import.assign(argv + i + 1, argv + argc);
      if (options->import.empty()) return Usage();
      break;
    } else if (arg == "--lookup" && value(&options->lookup)) {
    } else if (arg == "--listen" && value(&options->listen)) {
    } else if (arg == "--advertise" && value(&options->advertise)) {
    } else if (arg == "--db" && value(&options->db)) {
    } else if (arg == "--port" && value(&text)) {
      options->port = atoi(text.c_str());
    } else if (arg == "--policy" && value(&text)) {
      if (text == "new") options->policy = Policy::kNew;
      else if (text == "all") options->policy = Policy::kAll;
      else if (text == "none") options->policy = Policy::kNone;
      else return Usage();
    } else {
      return Usage();
    }
  }
  if (options->advertise.empty()) options->advertise = options->listen;
  return 0;
}

// Brings the database to the current schema, indexing records stored before the index existed.
int OpenSchema(RecordStore& store, const std::string& db) {
  int version = 0;
  if (store.ReadSchemaVersion(&version) != 0) {
    fprintf(stderr, "harkwell-server: %s: %s\n", db.c_str(), store.error().c_str());
    return -1;
  }
  if (version == 1) {
    fprintf(stderr, "harkwell-server: %s: indexing the records stored before the index\n",
            db.c_str());
  }
  if (store.UpgradeSchema([](const CheckedRecord& record, std::vector<IndexEntry>* entries) {
        AddIndexEntries(record, entries);
      }) != 0) {
    fprintf(stderr, "harkwell-server: %s: %s\n", db.c_str(), store.error().c_str());
    return -1;
  }
  return 0;
}

int List(RecordStore& store) {
  return store.ListUploads([](const UploadListing& upload) {
    auto text = [](const std::optional<std::string>& value) {
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    nlohmann::ordered_json row;
    row["trackId"] = upload.trackId;
    row["artist"] = text(upload.artist);
    row["title"] = text(upload.title);
    row["album"] = text(upload.album);
    row["genre"] = text(upload.genre);
    row["duration"] = text(upload.duration);
    row["events"] = upload.eventCount;
    row["recordBytes"] = upload.recordBytes;
    row["received"] = upload.received;
    printf("%s\n", row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
  });
}

int Import(RecordStore& store, const std::vector<std::string>& paths) {
  brek::EnterDecoderLibrary();
  const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
  ImportSummary summary;
  if (ImportTracks(store, paths, threads, &summary) != 0) {
    fprintf(stderr, "harkwell-server: import: %s\n", store.error().c_str());
    return 1;
  }
  return 0;
}

int Listen(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(fd, 128) != 0) {
    fprintf(stderr, "harkwell-server: cannot listen on %s:%d: %s\n", address.c_str(), port,
            strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int Serve(RecordStore& store, const Options& options) {
  size_t colon = options.lookup.rfind(':');
  if (colon == std::string::npos) return Usage();
  int lookupFd = Listen(options.lookup.substr(0, colon), atoi(options.lookup.c_str() + colon + 1));
  int analysisFd = Listen(options.listen, options.port);
  if (lookupFd < 0 || analysisFd < 0) return 1;
  struct sigaction action {};
  action.sa_handler = [](int) { gStop = 1; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  HttpService http(options.advertise, store);
  ConnectionLoop loop(store, options.policy, http);
  fprintf(stderr, "harkwell-server: ready (lookup %s, analysis %s:%d, advertising %s)\n",
          options.lookup.c_str(), options.listen.c_str(), options.port, options.advertise.c_str());
  const int status = loop.Run(lookupFd, analysisFd, &gStop);
  const ServerCounters& counters = loop.counters();
  fprintf(stderr,
          "harkwell-server: %ld lookups, %ld queries, %ld records stored, %ld identifications,"
          " %ld rejected\n",
          counters.lookups, counters.queries, counters.uploads, counters.identifications,
          counters.rejected);
  close(lookupFd);
  close(analysisFd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int usage = ParseOptions(argc, argv, &options)) return usage;
  SqliteRecordStore store(options.db);
  if (!store.ok()) {
    fprintf(stderr, "harkwell-server: %s: %s\n", options.db.c_str(), store.error().c_str());
    return 1;
  }
  if (OpenSchema(store, options.db) != 0) return 1;
  if (options.list) return List(store) == 0 ? 0 : 1;
  if (!options.import.empty()) return Import(store, options.import);
  return Serve(store, options);
}
