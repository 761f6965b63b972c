#include "server/net/connection_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include "server/http/http_service.h"
#include "server/metrics/operations_endpoints.h"
#include "wire/identify_format.h"
#include "wire/message_format.h"

namespace harkwell_server {

namespace {

using brek::zomelo::kMaxRecordSize;
using brek::zomelo::kMessageHeaderSize;

// Never more than one request's or message's worth is kept: the parsers refuse anything
// longer as soon as its head says so, and a connection stops reading once it has a whole one.
constexpr size_t kMaxHttpRequest = kMaxRequestHead + brek::zomelo::kMaxIdentifyBody;
constexpr size_t kMaxMessage = kMessageHeaderSize + kMaxRecordSize;

constexpr int kMaxEvents = 256;
constexpr int kAcceptsPerWake = 64;  // then the connections already open get their turn
constexpr auto kTick = std::chrono::milliseconds(250);
// How long the listeners rest when no descriptor can be had even through the spare one.
constexpr auto kListenPause = std::chrono::milliseconds(100);
// How long answers still being sent may take once the server is stopping.
constexpr auto kStopGrace = std::chrono::seconds(2);
// What is read and dropped of a request answered before it came whole, at most.
constexpr size_t kMaxDrainBytes = 2 * kMaxHttpRequest;
constexpr auto kDrainTime = std::chrono::seconds(5);

}  // namespace

enum class ConnectionState { kReading, kWorking, kWriting, kDraining };

struct ConnectionLoop::Connection {
  bool http;  // an HTTP port, else the analysis protocol
  HttpEndpoints endpoints = HttpEndpoints::kBoth;
  ConnectionState state = ConnectionState::kReading;
  bool watched = false;  // in the epoll set
  bool started = false;  // its first byte has come
  bool drain = false;    // answered before its request was read whole
  bool awaitingProxy = false;  // its PROXY header has yet to come
  ClientAddress client;
  size_t drained = 0;    // bytes read and dropped since
  HttpRequestReader request{brek::zomelo::kMaxIdentifyBody};  // of the HTTP port
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  size_t sent = 0;
  size_t held = 0;  // bytes counted against the memory cap
  MemoryHolder heldBy;  // as whose
  std::chrono::steady_clock::time_point deadline;
  bool timed = false;  // the request is of a kind whose time is measured
  RequestKind kind = RequestKind::kLookup;
  std::chrono::steady_clock::time_point whole;  // when the request or message was whole
  // kWorking: shared with its job, set when the answer is not ready in time; the connection is
  // closed unanswered once the worker lets go of the job.
  std::shared_ptr<std::atomic<bool>> abandoned;
  bool addressCounted = false;  // against connectionsOf_
  bool identifying = false;     // against identifyingOf_
};

ConnectionLoop::ConnectionLoop(WorkerPool& pool, const ServerLimits& limits,
                               ServerCounters& counters, HeldMemory& memory)
    : pool_(pool),
      limits_(limits),
      counters_(counters),
      memory_(memory),
      rateLimiter_(limits.ratePerAddress, std::max(1.0, limits.rateBurst)) {}

ConnectionLoop::~ConnectionLoop() {
  for (const auto& [fd, c] : connections_) close(fd);
  if (epoll_ >= 0) close(epoll_);
}

int ConnectionLoop::Run(int httpFd, int analysisFd, int signalFd, int metricsFd) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return 1;
  for (int fd : {signalFd, pool_.doneFd()}) {
    epoll_event event{EPOLLIN, {.fd = fd}};
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 1;
  }
  listeners_[0] = httpFd;
  listeners_[1] = analysisFd;
  listeners_[2] = metricsFd;
  SetListening(true);
  now_ = Clock::now();
  Clock::time_point lastTick = now_;
  epoll_event events[kMaxEvents];
  while (!stopping_ || !connections_.empty()) {
    const int n = epoll_wait(epoll_, events, kMaxEvents, int(kTick.count()));
    if (n < 0 && errno != EINTR) return 1;
    now_ = Clock::now();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signalFd) {
        HandleSignals(signalFd);
      } else if (fd == pool_.doneFd()) {
        for (JobDone& done : pool_.TakeDone()) {
          auto it = connections_.find(done.connection);
          if (it != connections_.end()) Finished(it->first, it->second, std::move(done.reply));
        }
      } else if (fd == httpFd || fd == analysisFd || (metricsFd >= 0 && fd == metricsFd)) {
        Accept(fd);
      } else if (auto it = connections_.find(fd); it != connections_.end()) {
        // An event of a connection closed earlier in this round may find a new one on the same
        // descriptor: reading and writing are non-blocking, so that does no harm.
        Connection& c = it->second;
        if (c.state == ConnectionState::kReading) Read(fd, c);
        else if (c.state == ConnectionState::kWriting) Write(fd, c);
        else if (c.state == ConnectionState::kDraining) Drain(fd, c);
      }
    }
    if (now_ - lastTick >= kTick) {
      lastTick = now_;
      Expire();
      spare_.Keep();
      if (!listening_ && !stopping_ && now_ >= resumeListening_) SetListening(true);
    }
  }
  return 0;
}

void ConnectionLoop::SetListening(bool listening) {
  if (listening == listening_) return;
  for (int fd : listeners_) {
    if (fd < 0) continue;
    epoll_event event{EPOLLIN, {.fd = fd}};
    epoll_ctl(epoll_, listening ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &event);
  }
  listening_ = listening;
}

void ConnectionLoop::Accept(int listener) {
  for (int i = 0; i < kAcceptsPerWake && listening_; ++i) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if ((errno == EMFILE || errno == ENFILE) && Shed(listener)) continue;
      // Out of descriptors or memory: the listeners rest rather than wake the loop at once.
      SetListening(false);
      resumeListening_ = now_ + kListenPause;
      return;
    }
    if (connections_.size() >= size_t(limits_.maxConnections)) {
      close(fd);
      counters_.Add(Counter::kOverConnectionCap);
      continue;
    }
    const ClientAddress client = ClientAddress::IPv4(peer.sin_addr.s_addr, ntohs(peer.sin_port));
    // Behind a balancer, the peer is the balancer: the client is known from its header.
    if (!limits_.proxyProtocol && !RateAllows(client)) {
      close(fd);
      counters_.Add(Counter::kOverRateLimit);
      continue;
    }
    Connection& c = connections_[fd];
    c.client = client;
    if (!limits_.proxyProtocol && !TakeAddressShare(c)) {
      connections_.erase(fd);
      close(fd);
      counters_.Add(Counter::kOverAddressLimit);
      continue;
    }
    counters_.Set(Gauge::kOpenConnections, long(connections_.size()));
    c.http = listener != listeners_[1];
    if (listener == listeners_[2]) c.endpoints = HttpEndpoints::kOperations;
    else if (listeners_[2] >= 0) c.endpoints = HttpEndpoints::kService;
    c.awaitingProxy = limits_.proxyProtocol && listener != listeners_[2];
    c.deadline = now_ + std::chrono::seconds(limits_.timeoutSeconds);
    Watch(fd, c, EPOLLIN);
  }
}

bool ConnectionLoop::Shed(int listener) {
  int fd = -1;
  const bool lent = spare_.Lend([&] {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  if (!lent || fd < 0) return false;
  counters_.Add(Counter::kOverConnectionCap);
  return true;
}

bool ConnectionLoop::AddressLimited(const ClientAddress& client) const {
  return !client.IsLoopback() || limits_.rateLimitLoopback;
}

bool ConnectionLoop::TakeAddressShare(Connection& c) {
  if (!AddressLimited(c.client)) return true;
  int& open = connectionsOf_[c.client.LimitKey()];
  if (open >= limits_.maxConnectionsPerAddress) {
    if (open == 0) connectionsOf_.erase(c.client.LimitKey());
    return false;
  }
  ++open;
  c.addressCounted = true;
  return true;
}

void ConnectionLoop::EndIdentify(Connection& c) {
  if (!c.identifying) return;
  c.identifying = false;
  auto it = identifyingOf_.find(c.client.LimitKey());
  if (it != identifyingOf_.end() && --it->second <= 0) identifyingOf_.erase(it);
}

bool ConnectionLoop::RateAllows(const ClientAddress& client) {
  return (client.IsLoopback() && !limits_.rateLimitLoopback) ||
         rateLimiter_.Allow(client.LimitKey(), now_);
}

void ConnectionLoop::Read(int fd, Connection& c) {
  uint8_t chunk[16384];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    if (!c.in.empty()) {
      counters_.Add(Counter::kCutShort);
      fprintf(stderr, "harkwell-server: rejected: connection closed mid-message\n");
    }
    return Close(fd);
  }
  if (!c.started) {
    c.started = true;
    c.deadline = now_ + std::chrono::seconds(limits_.timeoutSeconds);
  }
  const size_t most =
      (c.http ? kMaxHttpRequest : kMaxMessage) + (c.awaitingProxy ? kMaxProxyHeader : 0);
  if (c.in.size() + size_t(n) > most) {
    return Refuse(fd, c.http ? Counter::kRefusedHttpRequests : Counter::kMalformedMessages,
                  "message too long");
  }
  // Room grows with the bytes that came, not with the length a header claims: a connection
  // that sends only a header holds a few bytes of the memory cap, not a whole message's.
  c.in.insert(c.in.end(), chunk, chunk + n);
  Hold(c);
  if (memory_.Over(c.heldBy)) {
    return Refuse(fd, Counter::kOverMemoryCap,
                  memory_.total() > memory_.cap()
                      ? "the server holds too many partial messages"
                      : "one address holds its share of the memory cap");
  }
  if (c.awaitingProxy && !TakeProxyHeader(fd, c)) return;
  if (c.http) return TakeHttpRequest(fd, c);
  TakeMessage(fd, c);
}

bool ConnectionLoop::TakeProxyHeader(int fd, Connection& c) {
  ProxyHeader header;
  std::string problem;
  switch (ParseProxyHeader(c.in.data(), c.in.size(), &header, &problem)) {
    case ProxyState::kIncomplete:
      return false;
    case ProxyState::kBad:
      Refuse(fd, Counter::kBadProxyHeaders, ("PROXY header: " + problem).c_str());
      return false;
    case ProxyState::kComplete:
      break;
  }
  c.awaitingProxy = false;
  if (header.source.family != ClientAddress::Family::kNone) c.client = header.source;
  c.in.erase(c.in.begin(), c.in.begin() + ptrdiff_t(header.size));
  if (!RateAllows(c.client)) {
    counters_.Add(Counter::kOverRateLimit);
    Close(fd);
    return false;
  }
  if (!TakeAddressShare(c)) {
    counters_.Add(Counter::kOverAddressLimit);
    Close(fd);
    return false;
  }
  // Its bytes now count as its client's.
  Hold(c);
  if (memory_.Over(c.heldBy)) {
    Refuse(fd, Counter::kOverMemoryCap, "one address holds its share of the memory cap");
    return false;
  }
  return true;
}

void ConnectionLoop::TakeMessage(int fd, Connection& c) {
  const char* problem = nullptr;
  switch (CheckMessage(c.in.data(), c.in.size(), &problem)) {
    case MessageState::kIncomplete:
      return;
    case MessageState::kMalformed:
      return Refuse(fd, Counter::kMalformedMessages, problem);
    case MessageState::kComplete:
      break;
  }
  const bool query =
      brek::zomelo::ReadMessageHeader(c.in.data()).type == brek::zomelo::kQueryMessage;
  c.timed = true;
  c.kind = query ? RequestKind::kQuery : RequestKind::kUpload;
  Hand(fd, c, Job{fd, query ? Job::Kind::kQuery : Job::Kind::kUpload, std::move(c.in), {},
                  HttpEndpoints::kBoth, c.client});
}

void ConnectionLoop::TakeHttpRequest(int fd, Connection& c) {
  std::string problem;
  switch (c.request.Read(c.in.data(), c.in.size(), &problem)) {
    case RequestState::kIncomplete:
      return;
    case RequestState::kBad: {
      counters_.Add(Counter::kRefusedHttpRequests);
      fprintf(stderr, "harkwell-server: rejected: HTTP request: %s\n", problem.c_str());
      const std::string response = FormatHttpResponse(BadRequest(problem));
      c.drain = true;
      return Answer(fd, c, std::vector<uint8_t>(response.begin(), response.end()));
    }
    case RequestState::kComplete:
      break;
  }
  HttpRequestHead head = c.request.head();
  if (c.endpoints != HttpEndpoints::kService && head.target == kHealthTarget) {
    const std::string response = FormatHttpResponse(HealthResponse(head));
    return Answer(fd, c, std::vector<uint8_t>(response.begin(), response.end()));
  }
  if (c.endpoints != HttpEndpoints::kOperations) {
    c.timed = head.target == kIdentifyTarget || head.target == kLookupTarget;
    c.kind = head.target == kIdentifyTarget ? RequestKind::kIdentify : RequestKind::kLookup;
    if (c.kind == RequestKind::kIdentify && AddressLimited(c.client)) {
      int& under = identifyingOf_[c.client.LimitKey()];
      if (under >= limits_.maxIdentifyPerAddress) {
        counters_.Add(Counter::kOverAddressLimit);
        fprintf(stderr, "harkwell-server: rejected: identify: too many at once from %s\n",
                c.client.ToString().c_str());
        const std::string response = FormatHttpResponse(HttpResponse{
            503, "application/json",
            brek::zomelo::FormatError("too many identifications at once from one address")});
        return Answer(fd, c, std::vector<uint8_t>(response.begin(), response.end()));
      }
      ++under;
      c.identifying = true;
    }
  }
  Hand(fd, c, Job{fd, Job::Kind::kHttp, std::move(c.in), std::move(head), c.endpoints,
                      c.client});
}

void ConnectionLoop::Hand(int fd, Connection& c, Job job) {
  // Nothing is read while the job runs; the descriptor stays open until it is answered.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  c.watched = false;
  c.state = ConnectionState::kWorking;
  c.whole = Clock::now();
  // The answer is due within the time-out too: past it, the job is abandoned.
  c.deadline = now_ + std::chrono::seconds(limits_.timeoutSeconds);
  c.abandoned = job.abandoned;
  job.holder = HolderOf(c);
  pool_.Submit(std::move(job));
}

void ConnectionLoop::Finished(int fd, Connection& c, std::vector<uint8_t> reply) {
  EndIdentify(c);
  if (c.abandoned && c.abandoned->load(std::memory_order_relaxed)) return Close(fd);
  if (c.timed) {
    counters_.Observe(c.kind, std::chrono::duration<double>(Clock::now() - c.whole).count());
  }
  Answer(fd, c, std::move(reply));
}

void ConnectionLoop::Answer(int fd, Connection& c, std::vector<uint8_t> reply) {
  if (reply.empty()) return Close(fd);
  // The request is done with; the answer is held, against the cap, until it is written: a
  // client that does not read keeps it here.
  c.in = {};
  c.out = std::move(reply);
  Hold(c);
  c.state = ConnectionState::kWriting;
  c.deadline = now_ + std::chrono::seconds(limits_.timeoutSeconds);
  Write(fd, c);
}

void ConnectionLoop::Write(int fd, Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += size_t(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      return Watch(fd, c, EPOLLOUT);
    } else {
      return Close(fd);
    }
  }
  if (!c.drain) return Close(fd);
  // Closed with bytes unread, the connection would be reset, and the client, still sending,
  // could lose the answer: the end of the answer is sent, and what the client still sends is
  // read and dropped, for a while, before the close.
  shutdown(fd, SHUT_WR);
  c.out = {};
  Hold(c);
  c.state = ConnectionState::kDraining;
  c.deadline = now_ + kDrainTime;
  Watch(fd, c, EPOLLIN);
}

void ConnectionLoop::Drain(int fd, Connection& c) {
  uint8_t chunk[16384];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) c.drained += size_t(n);
  if (n <= 0 || c.drained > kMaxDrainBytes) Close(fd);
}

void ConnectionLoop::Watch(int fd, Connection& c, uint32_t events) {
  epoll_event event{events, {.fd = fd}};
  epoll_ctl(epoll_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
  c.watched = true;
}

MemoryHolder ConnectionLoop::HolderOf(const Connection& c) const {
  // Before its PROXY header, a connection's peer is the balancer, which is no client.
  return MemoryHolder{c.client.LimitKey(), !c.awaitingProxy && AddressLimited(c.client)};
}

void ConnectionLoop::Hold(Connection& c) {
  const size_t held = c.in.capacity() + c.out.capacity();
  const MemoryHolder holder = HolderOf(c);
  memory_.Remove(c.heldBy, c.held);
  memory_.Add(holder, held);
  c.held = held;
  c.heldBy = holder;
}

void ConnectionLoop::Release(Connection& c) {
  memory_.Remove(c.heldBy, c.held);
  c.held = 0;
}

void ConnectionLoop::Refuse(int fd, Counter counter, const char* why) {
  counters_.Add(counter);
  fprintf(stderr, "harkwell-server: rejected: %s\n", why);
  Close(fd);
}

void ConnectionLoop::Close(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  Release(c);
  EndIdentify(c);
  if (c.addressCounted) {
    auto of = connectionsOf_.find(c.client.LimitKey());
    if (of != connectionsOf_.end() && --of->second <= 0) connectionsOf_.erase(of);
  }
  connections_.erase(it);
  counters_.Set(Gauge::kOpenConnections, long(connections_.size()));
  close(fd);  // which takes it out of the epoll set
}

void ConnectionLoop::HandleSignals(int signalFd) {
  signalfd_siginfo info;
  while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
    if (info.ssi_signo == SIGUSR1) fputs(counters_.Format().c_str(), stderr);
    else BeginStop();
  }
}

void ConnectionLoop::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  SetListening(false);
  // What has not come whole by now is not waited for; jobs under way are, and their answers get
  // a short while to go out.
  std::vector<int> unfinished;
  for (auto& [fd, c] : connections_) {
    if (c.state == ConnectionState::kReading) unfinished.push_back(fd);
    if (c.state != ConnectionState::kWorking) c.deadline = std::min(c.deadline, now_ + kStopGrace);
  }
  for (int fd : unfinished) Close(fd);
}

void ConnectionLoop::Expire() {
  std::vector<int> late, drained;
  for (auto& [fd, c] : connections_) {
    if (now_ <= c.deadline) continue;
    if (c.state == ConnectionState::kWorking) {
      // The descriptor stays taken until the job comes back, so that its answer cannot reach
      // a connection opened on the same number meanwhile.
      if (!c.abandoned->exchange(true, std::memory_order_relaxed)) {
        counters_.Add(Counter::kTimedOut);
        fprintf(stderr, "harkwell-server: rejected: no answer in time; the job is abandoned\n");
      }
      continue;
    }
    (c.state == ConnectionState::kDraining ? drained : late).push_back(fd);
  }
  for (int fd : drained) Close(fd);  // answered already
  for (int fd : late) {
    Refuse(fd, Counter::kTimedOut,
           connections_[fd].started ? "message not whole in time" : "nothing sent in time");
  }
}

}  // namespace harkwell_server
