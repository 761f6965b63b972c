// server_load: a load client for harkwell-server on loopback, bounded in time and in count.
// Clients of each kind asked for run at once, each on its own connection after connection,
// round robin over the servers given (as a TCP load balancer would spread them), while idle
// connections are held open:
//   queries          128 random track IDs each, answered by a want bitmap
//   uploads          real records, each retitled to a track of its own under that title's
//                    track ID, done when the server closes the connection, which it does once
//                    the record is committed
//   identifications  POST /identify with the bodies given (captured from harkwell-inspect)
//   lookups          GET of the lookup target on the HTTP port
//   hostile          POST /identify with the one body of --hostile-body, over and over; any
//                    HTTP answer counts as done, and those with status 503 are counted apart
//
//   server_load --analysis ADDR:PORT[,...] --http ADDR:PORT[,...] --records FILE --bodies FILE
//               [--queries N] [--uploads N] [--identify N] [--lookups N]
//               [--hostile N --hostile-body FILE] [--idle N] [--seconds S] [--limit N]
//               [--seed N]
// FILE: blobs, each a 4-byte big-endian length and its bytes (--hostile-body: the body's bytes
// alone). Prints one JSON object: per kind the messages done, their rate, latency p50 and p99
// in milliseconds, and errors; for hostile also how many were answered 503.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/track_identity.h"
#include "wire/message_format.h"
#include "wire/record_format.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace brek::zomelo;

struct Options {
  std::vector<sockaddr_in> analysis, http;
  std::vector<std::string> records, bodies;
  std::string hostileBody;
  int queries = 0, uploads = 0, identify = 0, lookups = 0, hostile = 0, idle = 0;
  double seconds = 10;
  long limit = 1000000;  // messages of each kind at most
  uint64_t seed = 1;
};

// What one kind of client did.
struct Tally {
  std::vector<double> milliseconds;
  long errors = 0;
};

// `record` with " <letters of n>" after its title, under the track ID of its artist and that
// title (the server takes a record only under its own track ID; digits would not make it
// another track). The record unchanged when it has no title line.
std::string Retitled(const std::string& record, uint64_t n) {
  const size_t head = record.find(kDataMarker, kTrackIdSize);
  auto line = [&](const char* key, size_t* begin, size_t* end) {
    const std::string start = std::string("\nI\t") + key + "\t";
    const size_t at = record.find(start, kTrackIdSize);
    if (at == std::string::npos || at > head) return false;
    *begin = at + start.size();
    *end = record.find('\n', *begin);
    return true;
  };
  size_t titleBegin, titleEnd, artistBegin, artistEnd;
  if (head == std::string::npos || !line("Title", &titleBegin, &titleEnd)) return record;
  std::string suffix;
  do {
    suffix.insert(suffix.begin(), char('a' + n % 26));
    n /= 26;
  } while (n > 0);
  const std::string title =
      record.substr(titleBegin, std::min<size_t>(titleEnd - titleBegin, 200)) + " " + suffix;
  const std::string artist = line("Artist", &artistBegin, &artistEnd)
                                 ? record.substr(artistBegin, artistEnd - artistBegin)
                                 : std::string();
  std::string out = record.substr(0, titleBegin) + title + record.substr(titleEnd);
  TrackIdOfNames(artist.c_str(), title.c_str(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

bool ParseAddresses(const char* text, std::vector<sockaddr_in>* out) {
  std::string list = text;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string one = list.substr(start, end - start);
    const size_t colon = one.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(atoi(one.c_str() + colon + 1)));
    if (colon == std::string::npos ||
        inet_pton(AF_INET, one.substr(0, colon).c_str(), &address.sin_addr) != 1) {
      return false;
    }
    out->push_back(address);
    start = end + 1;
  }
  return !out->empty();
}

bool ReadBlobs(const char* path, std::vector<std::string>* out) {
  std::ifstream in(path, std::ios::binary);
  uint8_t size[4];
  while (in.read(reinterpret_cast<char*>(size), 4)) {
    std::string blob(GetU32BE(size), '\0');
    if (!in.read(blob.data(), std::streamsize(blob.size()))) return false;
    out->push_back(std::move(blob));
  }
  return !out->empty();
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

int Connect(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One exchange on a new connection: sends `request`, then reads until the server closes it
// (`reply` gets what came). False on any failure.
bool Exchange(const sockaddr_in& address, const std::string& request, std::string* reply) {
  const int fd = Connect(address);
  if (fd < 0) return false;
  bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  reply->clear();
  char buffer[4096];
  for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
    if (n < 0) ok = false;
    else reply->append(buffer, size_t(n));
  }
  close(fd);
  return ok;
}

// Runs `exchange` from `clients` threads until the time or the count is up.
template <typename Exchange>
void RunClients(int clients, const Options& options, Clock::time_point end, Tally* tally,
                Exchange exchange) {
  std::atomic<long> started{0};
  std::vector<Tally> tallies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937_64 random(options.seed * 1000003 + uint64_t(c));
      for (long n; Clock::now() < end && (n = started++) < options.limit;) {
        const auto start = Clock::now();
        if (exchange(c, n, random)) {
          tallies[size_t(c)].milliseconds.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
          ++tallies[size_t(c)].errors;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Tally& t : tallies) {
    tally->milliseconds.insert(tally->milliseconds.end(), t.milliseconds.begin(),
                               t.milliseconds.end());
    tally->errors += t.errors;
  }
}

std::string Report(const char* name, Tally& tally, double seconds, const char* extra = "") {
  std::sort(tally.milliseconds.begin(), tally.milliseconds.end());
  auto percentile = [&](double p) {
    if (tally.milliseconds.empty()) return 0.0;
    return tally.milliseconds[std::min(tally.milliseconds.size() - 1,
                                       size_t(p * double(tally.milliseconds.size())))];
  };
  char text[256];
  snprintf(text, sizeof text,
           "\"%s\": {\"count\": %zu, \"rate\": %.1f, \"p50_ms\": %.2f, \"p99_ms\": %.2f,"
           " \"errors\": %ld%s}",
           name, tally.milliseconds.size(), double(tally.milliseconds.size()) / seconds,
           percentile(0.50), percentile(0.99), tally.errors, extra);
  return text;
}

int Usage() {
  fputs("usage: server_load --analysis ADDR:PORT[,...] --http ADDR:PORT[,...] --records FILE\n"
        "                   --bodies FILE [--queries N] [--uploads N] [--identify N]\n"
        "                   [--lookups N] [--hostile N --hostile-body FILE] [--idle N]\n"
        "                   [--seconds S] [--limit N] [--seed N]\n",
        stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (arg == "--analysis") ok = ParseAddresses(value, &options.analysis);
    else if (arg == "--http") ok = ParseAddresses(value, &options.http);
    else if (arg == "--records") ok = ReadBlobs(value, &options.records);
    else if (arg == "--bodies") ok = ReadBlobs(value, &options.bodies);
    else if (arg == "--queries") options.queries = atoi(value);
    else if (arg == "--uploads") options.uploads = atoi(value);
    else if (arg == "--identify") options.identify = atoi(value);
    else if (arg == "--lookups") options.lookups = atoi(value);
    else if (arg == "--hostile") options.hostile = atoi(value);
    else if (arg == "--hostile-body") ok = ReadFile(value, &options.hostileBody);
    else if (arg == "--idle") options.idle = atoi(value);
    else if (arg == "--seconds") options.seconds = atof(value);
    else if (arg == "--limit") options.limit = atol(value);
    else if (arg == "--seed") options.seed = strtoull(value, nullptr, 10);
    else ok = false;
    if (!ok) return Usage();
  }
  if (argc % 2 == 0 || options.analysis.empty() || options.http.empty() ||
      options.records.empty() || options.bodies.empty() ||
      (options.hostile > 0 && options.hostileBody.empty())) {
    return Usage();
  }

  // The idle connections, opened first and held; one the server drops is opened again.
  std::vector<int> idle;
  for (int i = 0; i < options.idle; ++i) {
    idle.push_back(Connect(options.analysis[size_t(i) % options.analysis.size()]));
  }
  std::atomic<bool> running{true};
  std::atomic<long> reopened{0};
  std::thread keeper([&] {
    while (running) {
      for (size_t i = 0; i < idle.size(); ++i) {
        pollfd check{idle[i], POLLIN, 0};
        if (idle[i] >= 0 && poll(&check, 1, 0) == 0) continue;
        if (idle[i] >= 0) close(idle[i]);
        idle[i] = Connect(options.analysis[i % options.analysis.size()]);
        ++reopened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.seconds));
  Tally queries, uploads, identifications, lookups, hostile;
  std::atomic<long> hostileRefused{0};
  std::vector<std::thread> kinds;
  kinds.emplace_back([&] {
    RunClients(options.queries, options, end, &queries, [&](int c, long, std::mt19937_64& random) {
      std::string message(kQueryMessageSize, '\0');
      auto* bytes = reinterpret_cast<uint8_t*>(message.data());
      FillMessageHeader(bytes, kQueryMessage, kTrackIdBytes * kBatchSize);
      for (size_t i = kMessageHeaderSize; i < message.size(); i += 8) {
        const uint64_t id = random();
        memcpy(bytes + i, &id, 8);
      }
      std::string reply;
      return Exchange(options.analysis[size_t(c) % options.analysis.size()], message, &reply) &&
             reply.size() == kQueryReplySize &&
             IsQueryReplyHeader(reinterpret_cast<const uint8_t*>(reply.data()));
    });
  });
  kinds.emplace_back([&] {
    RunClients(options.uploads, options, end, &uploads, [&](int c, long n, std::mt19937_64&) {
      // A track of its own: the run's seed, then the upload's number.
      const std::string record = Retitled(options.records[size_t(n) % options.records.size()],
                                          options.seed << 40 | uint64_t(n));
      std::string message(kMessageHeaderSize, '\0');
      FillMessageHeader(reinterpret_cast<uint8_t*>(message.data()), kUploadMessage,
                        uint32_t(record.size()));
      message += record;
      std::string reply;
      return Exchange(options.analysis[size_t(c) % options.analysis.size()], message, &reply) &&
             reply.empty();
    });
  });
  kinds.emplace_back([&] {
    RunClients(options.identify, options, end, &identifications,
               [&](int c, long n, std::mt19937_64&) {
                 const std::string& body = options.bodies[size_t(n) % options.bodies.size()];
                 const std::string request = "POST /identify HTTP/1.1\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body;
                 std::string reply;
                 return Exchange(options.http[size_t(c) % options.http.size()], request, &reply) &&
                        reply.rfind("HTTP/1.1 200 ", 0) == 0;
               });
  });
  kinds.emplace_back([&] {
    // The target the engine asks for its servers' addresses (the server's kLookupTarget).
    const std::string request = "GET /zomelo/zomelo-host HTTP/1.1\r\nHost: localhost\r\n\r\n";
    RunClients(options.lookups, options, end, &lookups, [&](int c, long, std::mt19937_64&) {
      std::string reply;
      return Exchange(options.http[size_t(c) % options.http.size()], request, &reply) &&
             reply.rfind("HTTP/1.1 200 ", 0) == 0;
    });
  });
  kinds.emplace_back([&] {
    const std::string request = "POST /identify HTTP/1.1\r\nContent-Length: " +
                                std::to_string(options.hostileBody.size()) + "\r\n\r\n" +
                                options.hostileBody;
    RunClients(options.hostile, options, end, &hostile, [&](int c, long, std::mt19937_64&) {
      std::string reply;
      if (!Exchange(options.http[size_t(c) % options.http.size()], request, &reply) ||
          reply.rfind("HTTP/1.1 ", 0) != 0) {
        return false;
      }
      if (reply.rfind("HTTP/1.1 503 ", 0) == 0) ++hostileRefused;
      return true;
    });
  });
  for (std::thread& kind : kinds) kind.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  keeper.join();
  long held = 0;
  for (int fd : idle) {
    if (fd >= 0) ++held;
    close(fd);
  }
  const std::string refused = ", \"refused_503\": " + std::to_string(hostileRefused.load());
  printf("{%s, %s, %s, %s, %s, \"idle\": {\"held\": %ld, \"reopened\": %ld},"
         " \"seconds\": %.2f}\n",
         Report("queries", queries, seconds).c_str(), Report("uploads", uploads, seconds).c_str(),
         Report("identifications", identifications, seconds).c_str(),
         Report("lookups", lookups, seconds).c_str(),
         Report("hostile", hostile, seconds, refused.c_str()).c_str(), held, reopened.load(),
         seconds);
  return 0;
}
