/*
 * Tests that network waits bounded by a WaitLimit end on time, or when a Trigger is raised,
 * whatever the peer does. HostilePeer accepts one loopback connection and runs a behaviour
 * (Silent, Dribble or Flood) until its destructor sets the over flag. Lookup times one HttpRequest
 * made through such a peer. LateStop raises a Trigger 200 ms after it is built, from its own
 * thread, so the stop arrives while the call under test is blocked. ResolveWithin is checked on a
 * numeric name, an unresolvable name, an overlong name and a stop that is already raised.
 */
#include "engine/network_wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_request.h"
#include "engine/trigger.h"

namespace brek::zomelo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A loopback peer that accepts one connection and then behaves as `behave` says until the test
// ends (`over` tells it so).
class HostilePeer {
 public:
  using Behave = std::function<void(int conn, const std::atomic<bool>& over)>;
  // receiveBuffer sets SO_RCVBUF on the listening socket before listen, so the accepted connection
  // gets a small receive window that a sender fills quickly.
  explicit HostilePeer(Behave behave, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    listen(fd_, 1);
    thread_ = std::thread([this, behave] {
      int conn = accept(fd_, nullptr, nullptr);
      // accept fails when the destructor shuts the listener down before any client arrived; the
      // thread then simply ends.
      if (conn < 0) return;
      behave(conn, over_);
      close(conn);
    });
  }
  // The order matters. Setting over_ first lets a running behaviour leave its loop, shutdown
  // unblocks an accept still pending, and only after both can join return.
  ~HostilePeer() {
    over_ = true;
    shutdown(fd_, SHUT_RDWR);  // wakes an accept that never came
    thread_.join();
    close(fd_);
  }
  const sockaddr_in& address() const { return address_; }
  int port() const { return ntohs(address_.sin_port); }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
  std::atomic<bool> over_{false};
  std::thread thread_;
};

void Idle(const std::atomic<bool>& over) {
  while (!over) std::this_thread::sleep_for(milliseconds(10));
}

void Silent(int, const std::atomic<bool>& over) {
  Idle(over);
}

// Sends the header at once, then one byte every 200 ms, so every wait sees progress but the body
// never ends. It stops when a send fails or over is set.
void Dribble(int conn, const std::atomic<bool>& over) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  send(conn, head.data(), head.size(), MSG_NOSIGNAL);
  while (!over && send(conn, "x", 1, MSG_NOSIGNAL) == 1)
    std::this_thread::sleep_for(milliseconds(200));
}

// Writes 4 KiB chunks for as long as sends succeed and never closes, so the response never reaches
// an end before the deadline.
void Flood(int conn, const std::atomic<bool>& over) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  send(conn, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk(4096, 'x');
  while (!over && send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }
}

// Raises `stop` after a moment, from another thread, as the signal thread would.
class LateStop {
 public:
  // stop is held by reference, so the Trigger must outlive this object. Declaring the LateStop
  // after its Trigger guarantees this, because locals are destroyed in reverse order.
  explicit LateStop(Trigger& stop)
      : thread_([&stop] {
          std::this_thread::sleep_for(milliseconds(200));
          stop.Raise();
        }) {}
  ~LateStop() { thread_.join(); }

 private:
  std::thread thread_;
};

struct Outcome {
  int result;
  double seconds;
};

// status is written by the call but not inspected; only the result and the elapsed seconds are
// returned.
Outcome Lookup(const HostilePeer& peer, const WaitLimit& limit) {
  char text[64];
  TextBuffer body;
  body.Init(text, sizeof text);
  int status = 0;
  auto start = Clock::now();
  int result = HttpRequest("127.0.0.1", peer.port(), kHttpGet, "/zomelo/zomelo-host", nullptr,
                           &status, &body, limit);
  return Outcome{result, std::chrono::duration<double>(Clock::now() - start).count()};
}

// For all three behaviours, a one-second limit must give ETIMEDOUT in under five seconds, so the
// deadline bounds the whole lookup and not just a single read.
TEST(HttpRequest, TheWholeLookupEndsAtItsDeadlineHoweverTheHostSends) {
  for (auto behave :
       {HostilePeer::Behave(Silent), HostilePeer::Behave(Dribble), HostilePeer::Behave(Flood)}) {
    HostilePeer peer(behave);
    Outcome got = Lookup(peer, WaitLimit::Within(nullptr, 1));
    EXPECT_EQ(got.result, ETIMEDOUT);
    EXPECT_LT(got.seconds, 5);
  }
}

// A 30-second limit with a stop after 200 ms must give -1 in under two seconds, so a stop is told
// apart from a timeout by its result.
TEST(HttpRequest, AStopEndsTheLookupWhateverTheHostDoes) {
  for (auto behave :
       {HostilePeer::Behave(Silent), HostilePeer::Behave(Dribble), HostilePeer::Behave(Flood)}) {
    HostilePeer peer(behave);
    Trigger stop;
    LateStop late(stop);
    Outcome got = Lookup(peer, WaitLimit::Within(&stop, 30));
    EXPECT_EQ(got.result, -1);
    EXPECT_LT(got.seconds, 2);
  }
}

// Both sides get small buffers and the peer never reads, so SendWithin blocks on a full socket. It
// must end with ETIMEDOUT at the one-second limit, or with -1 when the stop arrives during the
// 30-second limit.
TEST(SendWithin, APeerThatTakesNothingEndsTheSendAtTheDeadlineOrOnAStop) {
  for (bool byStop : {false, true}) {
    HostilePeer peer(Silent, 1);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Trigger stop;
    ASSERT_EQ(ConnectWithin(fd, peer.address(), WaitLimit::Within(&stop, 5)), 0);
    // 8 << 20 is 8,388,608 bytes.
    std::vector<char> data(8 << 20, 'r');  // far more than both buffers hold
    auto start = Clock::now();
    int result = 0;
    if (byStop) {
      // late lives only inside this branch, so its thread is joined before the elapsed time is
      // checked.
      LateStop late(stop);
      result = SendWithin(fd, data.data(), data.size(), WaitLimit::Within(&stop, 30));
    } else {
      result = SendWithin(fd, data.data(), data.size(), WaitLimit::Within(&stop, 1));
    }
    EXPECT_EQ(result, byStop ? -1 : ETIMEDOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    close(fd);
  }
}

TEST(ResolveWithin, NamesAndStops) {
  sockaddr_in address{};
  // A numeric address needs no lookup; ntohl turns the stored value back into host order,
  // 0x7f000007.
  ASSERT_EQ(ResolveWithin("127.0.0.7", &address, WaitLimit::Within(nullptr, 5)), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x7f000007u);
  // A name under .invalid never resolves, so only a negative result is required here.
  EXPECT_LT(ResolveWithin("no-such-host.invalid", &address, WaitLimit::Within(nullptr, 30)), 0);
  // A 300-character name must give EAI_NONAME specifically.
  EXPECT_EQ(ResolveWithin(std::string(300, 'a').c_str(), &address, WaitLimit::Within(nullptr, 5)),
            EAI_NONAME);
  // A Trigger raised before the call gives -1, even for a name that would resolve at once.
  Trigger stop;
  stop.Raise();
  EXPECT_EQ(ResolveWithin("127.0.0.7", &address, WaitLimit::Within(&stop, 5)), -1);
}

}  // namespace
}  // namespace brek::zomelo
