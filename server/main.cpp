// harkwell-server: a reference analysis server and song-identification service. It answers the
// engine's host lookup and identification queries over HTTP, tells the engine which tracks it
// wants, validates, indexes and stores every uploaded record, and imports audio files directly.
// Its store is a SQLite file or a PostgreSQL database that several servers may share.
//
//   harkwell-server [--lookup ADDR:PORT] [--listen ADDR] [--port N] [--advertise NAME]
//                   [--db FILE|URI] [--identify-db URI] [--policy new|all|none] [--workers N]
//                   [--max-connections N] [--timeout SECONDS] [--max-held-bytes N]
//                   [--rate N] [--rate-burst N] [--rate-loopback] [--proxy-protocol]
//                   [--max-connections-per-address N] [--max-identify-per-address N]
//                   [--identify-cpu-ms N] [--trusted-source CIDR]... [--untrusted-loopback]
//                   [--metrics-listen ADDR:PORT]
//   harkwell-server --db FILE|URI --init
//   harkwell-server --list [--db FILE|URI]
//   harkwell-server [--db FILE|URI] --import PATH...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoder_library.h"
#include "server/import/track_import.h"
#include "server/index/event_keys.h"
#include "server/net/connection_loop.h"
#include "server/net/worker_pool.h"
#include "server/store/open_record_store.h"
#include "server/store/postgres_record_store.h"

namespace {

using namespace harkwell_server;

const unsigned kCores = std::max(1u, std::thread::hardware_concurrency());

struct Options {
  std::string lookup = "127.0.0.1:8080";
  std::string metricsListen;  // default: metrics and probes on the lookup's port
  std::string listen = "127.0.0.1";
  int port = 5748;
  std::string advertise;  // default: the listen address
  std::string db = "harkwell-server.db";
  std::string identifyDb;  // default: the store itself
  Policy policy = Policy::kNew;
  // Workers wait on the store as much as they compute: two a core keep every core busy.
  int workers = int(2 * kCores);
  ServerLimits limits;
  TrustedSources trusted;
  bool init = false;
  bool list = false;
  std::vector<std::string> import;
};

int Usage() {
  fputs(
      "usage: harkwell-server [--lookup ADDR:PORT] [--listen ADDR] [--port N]\n"
      "                       [--advertise NAME] [--db FILE|URI] [--identify-db URI]\n"
      "                       [--policy new|all|none] [--workers N] [--max-connections N]\n"
      "                       [--timeout SECONDS] [--max-held-bytes N] [--rate N]\n"
      "                       [--rate-burst N] [--rate-loopback] [--proxy-protocol]\n"
      "                       [--max-connections-per-address N]\n"
      "                       [--max-identify-per-address N] [--identify-cpu-ms N]\n"
      "                       [--trusted-source CIDR]... [--untrusted-loopback]\n"
      "                       [--metrics-listen ADDR:PORT]\n"
      "       harkwell-server --db FILE|URI --init\n"
      "       harkwell-server --list [--db FILE|URI]\n"
      "       harkwell-server [--db FILE|URI] --import PATH...\n"
      "URI: postgresql://... or postgres://...; anything else is a SQLite file.\n",
      stderr);
  return 2;
}

// A whole decimal number from `min` to `max`, or false.
bool ParseNumber(const std::string& text, long long min, long long max, long long* number) {
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) return false;
  *number = value;
  return true;
}

// 0 and `options` filled, or the usage's exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  ServerLimits& limits = options->limits;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string text;
    long long number = 0;
    auto numberIn = [&](long long min, long long max) {
      return value(&text) && ParseNumber(text, min, max, &number);
    };
    if (arg == "--list") {
      options->list = true;
    } else if (arg == "--init") {
      options->init = true;
    } else if (arg == "--import") {
      options->import.assign(argv + i + 1, argv + argc);
      if (options->import.empty()) return Usage();
      break;
    } else if (arg == "--lookup" && value(&options->lookup)) {
    } else if (arg == "--metrics-listen" && value(&options->metricsListen)) {
    } else if (arg == "--listen" && value(&options->listen)) {
    } else if (arg == "--advertise" && value(&options->advertise)) {
    } else if (arg == "--db" && value(&options->db)) {
    } else if (arg == "--identify-db" && value(&options->identifyDb)) {
    } else if (arg == "--port" && numberIn(1, 65535)) {
      options->port = int(number);
    } else if (arg == "--workers" && numberIn(1, 256)) {
      options->workers = int(number);
    } else if (arg == "--max-connections" && numberIn(1, INT_MAX)) {
      limits.maxConnections = int(number);
    } else if (arg == "--timeout" && numberIn(1, 86400)) {
      limits.timeoutSeconds = int(number);
    } else if (arg == "--max-held-bytes" && numberIn(1, LLONG_MAX)) {
      limits.maxHeldBytes = size_t(number);
    } else if (arg == "--rate" && numberIn(0, INT_MAX)) {
      limits.ratePerAddress = double(number);
    } else if (arg == "--rate-burst" && numberIn(1, INT_MAX)) {
      limits.rateBurst = double(number);
    } else if (arg == "--rate-loopback") {
      limits.rateLimitLoopback = true;
    } else if (arg == "--max-connections-per-address" && numberIn(1, INT_MAX)) {
      limits.maxConnectionsPerAddress = int(number);
    } else if (arg == "--max-identify-per-address" && numberIn(1, INT_MAX)) {
      limits.maxIdentifyPerAddress = int(number);
    } else if (arg == "--identify-cpu-ms" && numberIn(1, 3'600'000)) {
      limits.identifyCpuSeconds = double(number) / 1e3;
    } else if (arg == "--trusted-source" && value(&text)) {
      if (!options->trusted.Add(text)) {
        fprintf(stderr, "harkwell-server: --trusted-source %s is not ADDR or ADDR/BITS\n",
                text.c_str());
        return Usage();
      }
    } else if (arg == "--untrusted-loopback") {
      options->trusted.TrustLoopback(false);
    } else if (arg == "--proxy-protocol") {
      limits.proxyProtocol = true;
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
  if (!options->identifyDb.empty() && !IsPostgresUri(options->identifyDb)) return Usage();
  return 0;
}

// Brings the database to the current schema when `upgrade`, indexing records stored before the
// index existed; otherwise only checks that it is current.
int PrepareSchema(RecordStore& store, const std::string& db, bool upgrade) {
  const std::string name = PrintableDb(db);
  int version = 0;
  if (store.ReadSchemaVersion(&version) != 0) {
    fprintf(stderr, "harkwell-server: %s: %s\n", name.c_str(), store.error().c_str());
    return -1;
  }
  if (version == kSchemaVersion) return 0;
  if (version > kSchemaVersion) {
    fprintf(stderr, "harkwell-server: %s: the database has schema version %d, newer than this"
            " server's %d\n", name.c_str(), version, kSchemaVersion);
    return -1;
  }
  if (!upgrade) {
    if (version == 0) {
      fprintf(stderr, "harkwell-server: %s: the database holds no harkwell-server schema; make"
              " it first with: harkwell-server --db URI --init\n", name.c_str());
    } else {
      fprintf(stderr, "harkwell-server: %s: the database has schema version %d; upgrade it"
              " first with: harkwell-server --db URI --init\n", name.c_str(), version);
    }
    return -1;
  }
  if (version == 1) {
    fprintf(stderr, "harkwell-server: %s: indexing the records stored before the index\n",
            name.c_str());
  }
  if (store.UpgradeSchema([](const CheckedRecord& record, std::vector<IndexEntry>* entries) {
        AddIndexEntries(record, entries);
      }) != 0) {
    fprintf(stderr, "harkwell-server: %s: %s\n", name.c_str(), store.error().c_str());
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
    row["source"] = upload.source;
    row["confirmed"] = upload.confirmed;
    printf("%s\n", row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
  });
}

int Import(RecordStore& store, const std::vector<std::string>& paths) {
  brek::EnterDecoderLibrary();
  ImportSummary summary;
  if (ImportTracks(store, paths, int(kCores), &summary) != 0) {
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
      bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    fprintf(stderr, "harkwell-server: cannot listen on %s:%d: %s\n", address.c_str(), port,
            strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on ADDR:PORT, or -1.
int Listen(const std::string& addressAndPort) {
  const size_t colon = addressAndPort.rfind(':');
  long long port = 0;
  if (colon == std::string::npos ||
      !ParseNumber(addressAndPort.substr(colon + 1), 1, 65535, &port)) {
    fprintf(stderr, "harkwell-server: %s is not ADDR:PORT\n", addressAndPort.c_str());
    return -1;
  }
  return Listen(addressAndPort.substr(0, colon), int(port));
}

// Takes every descriptor the system allows; says so when the connection cap is above that,
// since connections beyond the descriptors are closed at once, as those beyond the cap are.
void RaiseDescriptorLimit(const Options& options) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  // Listeners, stores (a SQLite store holds three files), the log and some to spare.
  const rlim_t reserve = 32 + 4 * rlim_t(options.workers);
  const rlim_t wanted = rlim_t(options.limits.maxConnections) + reserve;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    fprintf(stderr, "harkwell-server: note: %ld descriptors allow about %ld connections, fewer"
            " than --max-connections %d\n", long(limit.rlim_cur),
            long(limit.rlim_cur > reserve ? limit.rlim_cur - reserve : 0),
            options.limits.maxConnections);
  }
}

int Serve(const Options& options) {
  RaiseDescriptorLimit(options);
  const int lookupFd = Listen(options.lookup);
  const int analysisFd = Listen(options.listen, options.port);
  const int metricsFd = options.metricsListen.empty() ? -1 : Listen(options.metricsListen);
  if (lookupFd < 0 || analysisFd < 0 || (!options.metricsListen.empty() && metricsFd < 0)) {
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // Signals are read by the event loop; the workers started below inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) return 1;

  ServerCounters counters;
  // What the connections hold and what identifications build, against one cap.
  HeldMemory memory(options.limits.maxHeldBytes, &counters);
  WorkerPool pool(options.policy, options.advertise, counters, options.limits.identifyCpuSeconds,
                  options.trusted, &memory);
  std::string error;
  const auto openStores = [&options](WorkerStores* stores, std::string* problem) {
    if (OpenRecordStore(options.db, &stores->store, problem, kServingTimeouts) != 0) return -1;
    if (options.identifyDb.empty()) return 0;
    return OpenRecordStore(options.identifyDb, &stores->identify, problem, kServingTimeouts);
  };
  if (pool.Start(options.workers, openStores, &error) != 0) {
    fprintf(stderr, "harkwell-server: %s: %s\n", PrintableDb(options.db).c_str(), error.c_str());
    return 1;
  }
  ConnectionLoop loop(pool, options.limits, counters, memory);
  const std::string metrics =
      options.metricsListen.empty() ? "" : ", metrics " + options.metricsListen;
  fprintf(stderr,
          "harkwell-server: ready (lookup %s, analysis %s:%d%s, advertising %s, %d workers)\n",
          options.lookup.c_str(), options.listen.c_str(), options.port, metrics.c_str(),
          options.advertise.c_str(), options.workers);
  // Under systemd (Type=notify) the service counts as started from here; elsewhere a no-op.
  sd_notify(0, "READY=1");
  const int status = loop.Run(lookupFd, analysisFd, signalFd, metricsFd);
  sd_notify(0, "STOPPING=1");
  pool.Stop();
  fputs(counters.Format().c_str(), stderr);
  close(signalFd);
  close(lookupFd);
  close(analysisFd);
  if (metricsFd >= 0) close(metricsFd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int usage = ParseOptions(argc, argv, &options)) return usage;
  {
    std::unique_ptr<RecordStore> store;
    std::string error;
    if (OpenRecordStore(options.db, &store, &error) != 0) {
      fprintf(stderr, "harkwell-server: %s: %s\n", PrintableDb(options.db).c_str(), error.c_str());
      return 1;
    }
    // A SQLite file is made and upgraded as it is opened, the single machine's default; a
    // PostgreSQL database only by --init, so that no server changes a schema others use.
    const bool upgrade = options.init || !IsPostgresUri(options.db);
    if (PrepareSchema(*store, options.db, upgrade) != 0) return 1;
    if (options.init) {
      fprintf(stderr, "harkwell-server: %s: schema version %d ready\n",
              PrintableDb(options.db).c_str(), kSchemaVersion);
      return 0;
    }
    if (options.list) return List(*store) == 0 ? 0 : 1;
    if (!options.import.empty()) return Import(*store, options.import);
  }
  if (!options.identifyDb.empty()) {
    std::unique_ptr<RecordStore> replica;
    std::string error;
    if (OpenRecordStore(options.identifyDb, &replica, &error) != 0) {
      fprintf(stderr, "harkwell-server: %s: %s\n", PrintableDb(options.identifyDb).c_str(),
              error.c_str());
      return 1;
    }
    if (PrepareSchema(*replica, options.identifyDb, false) != 0) return 1;
  }
  return Serve(options);
}
