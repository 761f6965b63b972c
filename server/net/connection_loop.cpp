#include "server/net/connection_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "server/identify/identify_json.h"
#include "server/protocol/upload_acceptance.h"
#include "wire/message_format.h"

namespace harkwell_server {

using Clock = std::chrono::steady_clock;

struct ConnectionLoop::Connection {
  bool http;  // the HTTP port, else the analysis protocol
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  size_t sent = 0;
  bool closeAfterSend = false;
  Clock::time_point lastActivity = Clock::now();
};

namespace {

// Never more than one request's or message's worth is kept: the parsers refuse anything
// longer as soon as its head says so, and a connection stops reading once it has a whole one.
constexpr size_t kMaxHttpRequest = kMaxRequestHead + kMaxIdentifyBody;
constexpr size_t kMaxMessage = brek::zomelo::kMessageHeaderSize + brek::zomelo::kMaxRecordSize;

}  // namespace

void ConnectionLoop::Reject(Connection& c, const std::string& what) {
  ++counters_.rejected;
  fprintf(stderr, "harkwell-server: rejected: %s\n", what.c_str());
  c.out.clear();
  c.closeAfterSend = true;
}

void ConnectionLoop::HandleHttp(Connection& c) {
  HttpRequestHead head;
  std::string problem;
  HttpResponse response;
  switch (ParseHttpRequest(c.in.data(), c.in.size(), kMaxIdentifyBody, &head, &problem)) {
    case RequestState::kIncomplete:
      return;
    case RequestState::kBad:
      ++counters_.rejected;
      fprintf(stderr, "harkwell-server: rejected: HTTP request: %s\n", problem.c_str());
      response = BadRequest(problem);
      break;
    case RequestState::kComplete: {
      std::string note;
      response = http_.Respond(head, c.in.data() + head.headSize, &note);
      if (head.target == kIdentifyTarget && response.status == 200) ++counters_.identifications;
      else if (response.status == 200) ++counters_.lookups;
      else if (response.status == 400) ++counters_.rejected;
      fprintf(stderr, "harkwell-server: %s\n", note.c_str());
      break;
    }
  }
  const std::string bytes = FormatHttpResponse(response);
  c.out.assign(bytes.begin(), bytes.end());
  c.closeAfterSend = true;
}

void ConnectionLoop::HandleMessage(Connection& c) {
  using namespace brek::zomelo;
  const char* problem = nullptr;
  switch (CheckMessage(c.in.data(), c.in.size(), &problem)) {
    case MessageState::kIncomplete: return;
    case MessageState::kMalformed: return Reject(c, problem);
    case MessageState::kComplete: break;
  }
  std::string error;
  if (ReadMessageHeader(c.in.data()).type == kQueryMessage) {
    if (AnswerQuery(store_, policy_, c.in.data(), c.in.size(), &c.out, &error) != 0) {
      return Reject(c, error);
    }
    ++counters_.queries;
    fprintf(stderr, "harkwell-server: query of %zu IDs\n",
            (c.in.size() - kMessageHeaderSize) / kTrackIdBytes);
    c.closeAfterSend = true;
    return;
  }
  PreparedUpload upload;
  if (AcceptUpload(store_, c.in.data() + kMessageHeaderSize, c.in.size() - kMessageHeaderSize,
                   &upload, &error) != 0) {
    return Reject(c, error);
  }
  ++counters_.uploads;
  const CheckedRecord& record = upload.record;
  auto info = [&record](const char* key) {
    auto it = record.info.find(key);
    return it == record.info.end() ? "" : it->second.c_str();
  };
  fprintf(stderr, "harkwell-server: stored %s (%s - %s), %zu events\n", record.trackId.c_str(),
          info("Artist"), info("Title"), record.events.size());
  c.closeAfterSend = true;
}

int ConnectionLoop::Run(int httpFd, int analysisFd, const volatile sig_atomic_t* stop) {
  std::map<int, Connection> connections;
  std::vector<pollfd> fds;
  while (!*stop) {
    fds.assign({{httpFd, POLLIN, 0}, {analysisFd, POLLIN, 0}});
    for (auto& [fd, c] : connections) {
      fds.push_back(pollfd{fd, short(c.closeAfterSend ? POLLOUT : POLLIN), 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return 1;
    for (int listener : {0, 1}) {
      if (!(fds[size_t(listener)].revents & POLLIN)) continue;
      for (;;) {
        int fd = accept4(fds[size_t(listener)].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        connections[fd] = Connection{listener == 0, {}, {}, 0, false, Clock::now()};
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      auto it = connections.find(fds[i].fd);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      bool done = false;
      if (!c.closeAfterSend && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t chunk[16384];
        ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, 0);
        if (n > 0) {
          c.in.insert(c.in.end(), chunk, chunk + n);
          c.lastActivity = Clock::now();
          if (c.in.size() > (c.http ? kMaxHttpRequest : kMaxMessage)) {
            Reject(c, "message too long");
          } else if (c.http) {
            HandleHttp(c);
          } else {
            HandleMessage(c);
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          if (!c.in.empty()) Reject(c, "connection closed mid-message");
          done = true;
        }
      }
      if (!done && c.closeAfterSend && (fds[i].revents & (POLLOUT | POLLHUP | POLLERR))) {
        if (c.sent < c.out.size()) {
          ssize_t n = send(fds[i].fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
          if (n > 0) c.sent += size_t(n);
          else if (errno != EAGAIN) done = true;
        }
        if (c.sent >= c.out.size()) done = true;
      }
      if (Clock::now() - c.lastActivity > std::chrono::seconds(kIdleSeconds)) done = true;
      if (done) {
        close(fds[i].fd);
        connections.erase(it);
      }
    }
  }
  return 0;
}

}  // namespace harkwell_server
