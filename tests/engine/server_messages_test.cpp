/*
 * Tests the engine's query and upload messages against FakeServer. FakeServer is a loopback peer
 * that collects everything sent to it until 200 ms pass with no data or the client closes, then
 * runs an act callback with those bytes. Reply builds a reply of QueryReplySize(n) bytes: fixed
 * header bytes, a type byte, and one bit per wanted track. Query sends a batch of n eight-byte ids
 * after an eight-byte header and returns QueryBatch's result. The tests cover message sizes, a
 * reply that arrives byte by byte, rejected replies, a silent server, a stop during the wait, and
 * UploadRecord's framing, short records and stops.
 */
#include "engine/server_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/trigger.h"

namespace brek::zomelo {
namespace {

// A loopback peer that takes one connection, reads everything the engine sends (until it
// stops sending for a moment or closes), and then acts.
class FakeServer {
 public:
  using Act = std::function<void(int conn, const std::vector<uint8_t>& received)>;
  explicit FakeServer(Act act) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    listen(fd_, 1);
    thread_ = std::thread([this, act] {
      int conn = accept(fd_, nullptr, nullptr);
      // The 200 ms SO_RCVTIMEO makes recv fail once the client pauses. That is how the loop
      // decides the request is complete while the connection stays open for the reply.
      timeval wait{0, 200000};
      setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      uint8_t chunk[65536];
      for (;;) {
        ssize_t n = recv(conn, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        // received is written by the server thread; tests read it only after Join, when that
        // writing has finished.
        received.insert(received.end(), chunk, chunk + n);
      }
      act(conn, received);
      close(conn);
    });
  }
  // A test may already have called Join, so joinable guards against joining twice.
  ~FakeServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  const sockaddr_in& address() const { return address_; }
  void Join() { thread_.join(); }
  std::vector<uint8_t> received;

 private:
  int fd_ = -1;
  sockaddr_in address_{};
  std::thread thread_;
};

// Byte 3 is the type, and the bitmap starts at byte 4, with track j at bit j&7 of byte 4 + j/8.
// For example, j = 8 sets bit 0 of byte 5.
std::vector<uint8_t> Reply(int n, uint8_t type, const std::vector<int>& wanted) {
  std::vector<uint8_t> reply(QueryReplySize(n), 0);
  reply[0] = 0x51;
  reply[1] = 0x42;
  reply[2] = 1;
  reply[3] = type;
  for (int j : wanted) reply[4 + (j >> 3)] |= uint8_t(1 << (j & 7));
  return reply;
}

int Query(FakeServer& server, int n, uint8_t* reply) {
  uint8_t query[kQueryMessageSize];
  FillMessageHeader(query, kQueryMessage, 0);
  // Track j's id is eight bytes of value j, placed at offset 8 + 8j just after the header.
  for (int j = 0; j < n; ++j) memset(query + 8 + 8 * j, j, 8);
  Trigger stop;
  int fd = -1;
  // QueryBatch passes its socket back through fd, and the caller closes it whatever the result.
  int result = QueryBatch(server.address(), query, n, stop, reply, &fd);
  if (fd >= 0) close(fd);
  return result;
}

TEST(QueryBatch, SizesOfQueriesAndReplies) {
  for (int n : {1, 9, 128}) {
    // wanted marks the first and last tracks. Only for n > 2 does track 1 lie strictly between
    // them, so only then is it checked to be clear.
    std::vector<int> wanted{0, n - 1};
    FakeServer server([&](int conn, const std::vector<uint8_t>&) {
      auto reply = Reply(n, 0x81, wanted);
      send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    uint8_t reply[kQueryReplySize] = {};
    ASSERT_EQ(Query(server, n, reply), 0) << n;
    server.Join();
    // The query is 8 header bytes plus 8 per id, with the length 8n stored big-endian at offset 4.
    // For n = 128 that is 1032 bytes with a stored length of 1024.
    ASSERT_EQ(server.received.size(), size_t(8 + 8 * n)) << n;
    EXPECT_EQ(GetU32BE(server.received.data() + 4), uint32_t(8 * n));
    EXPECT_TRUE(Wants(reply, 0));
    EXPECT_TRUE(Wants(reply, n - 1));
    if (n > 2) {
      EXPECT_FALSE(Wants(reply, 1));
    }
  }
  // Track 8 of 9 is bit value 1 of byte 5.
  auto reply = Reply(9, 0x81, {8});
  // Nine tracks need two bitmap bytes after the four header bytes, so the reply is six bytes.
  EXPECT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[5], 1);
}

// Sending each byte 2 ms apart forces the client to join many short reads into one reply.
TEST(QueryBatch, AReplyInPiecesIsJoined) {
  FakeServer server([](int conn, const std::vector<uint8_t>&) {
    auto reply = Reply(128, 0x81, {127});
    for (uint8_t byte : reply) {
      send(conn, &byte, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  uint8_t reply[kQueryReplySize] = {};
  EXPECT_EQ(Query(server, 128, reply), 0);
  EXPECT_TRUE(Wants(reply, 127));
}

TEST(QueryBatch, BadRepliesFail) {
  // A type byte of 0x01 instead of 0x81, and a reply cut off after three bytes, must both give -1.
  for (auto reply : {Reply(1, 0x01, {}), std::vector<uint8_t>{0x51, 0x42, 1}}) {
    FakeServer server([&](int conn, const std::vector<uint8_t>&) {
      send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    uint8_t got[kQueryReplySize] = {};
    EXPECT_EQ(Query(server, 1, got), -1);
  }
}

// The server never replies, so QueryBatch must give up with -1 before 12 seconds. The server
// thread keeps sleeping until the destructor's join.
TEST(QueryBatch, ASilentServerMeetsTheTimeOut) {
  FakeServer server([](int, const std::vector<uint8_t>&) {
    std::this_thread::sleep_for(std::chrono::seconds(12));
  });
  uint8_t reply[kQueryReplySize];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Query(server, 1, reply), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
}

TEST(QueryBatch, AStopEndsTheWaitForASilentOrDribblingServer) {
  for (bool dribble : {false, true}) {
    std::atomic<bool> over{false};
    FakeServer server([&](int conn, const std::vector<uint8_t>&) {
      auto reply = Reply(128, 0x81, {});
      for (size_t i = 0; !over; ++i) {
        // With dribble on, one reply byte goes out every 200 loops of 10 ms, two seconds apart,
        // which is slower than the stop.
        if (dribble && i % 200 == 0 && i / 200 < reply.size()) {
          send(conn, &reply[i / 200], 1, MSG_NOSIGNAL);  // a byte every two seconds
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    uint8_t query[kQueryMessageSize];
    FillMessageHeader(query, kQueryMessage, 0);
    memset(query + 8, 1, 8 * 128);
    Trigger stop;
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop.Raise();
    });
    uint8_t reply[kQueryReplySize];
    int fd = -1;
    auto start = std::chrono::steady_clock::now();
    // The stop is raised at 500 ms, and the call must return -1 within two seconds.
    EXPECT_EQ(QueryBatch(server.address(), query, 128, stop, reply, &fd), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    late.join();
    // over is set only after the call has returned; this lets the server thread leave its loop so
    // the destructor's join can end.
    over = true;
    if (fd >= 0) close(fd);
  }
}

TEST(UploadRecord, TheWholeRecordGoesInOneMessage) {
  FakeServer server([](int, const std::vector<uint8_t>&) {});
  FILE* record = tmpfile();
  std::vector<uint8_t> bytes(kMaxRecordSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  fwrite(bytes.data(), 1, bytes.size(), record);
  Trigger stop;
  EXPECT_EQ(UploadRecord(server.address(), record, kMaxRecordSize, stop), 0);
  server.Join();
  // The message is an 8-byte header with the type at byte 3 and the big-endian length at offset 4,
  // followed by the record bytes unchanged.
  ASSERT_EQ(server.received.size(), kMaxRecordSize + 8);
  EXPECT_EQ(server.received[3], kUploadMessage);
  EXPECT_EQ(GetU32BE(server.received.data() + 4), kMaxRecordSize);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), server.received.begin() + 8));
  // A record shorter than claimed is never reported as sent.
  EXPECT_EQ(UploadRecord(server.address(), record, kMaxRecordSize + 1, stop), EIO);
  fclose(record);
}

TEST(UploadRecord, AStopRequestIsSeenAfterConnecting) {
  FakeServer server([](int, const std::vector<uint8_t>&) {});
  FILE* record = tmpfile();
  fputs("r", record);
  Trigger stop;
  stop.Raise();
  // The stop is raised before the call, so even a one-byte record gives -1.
  EXPECT_EQ(UploadRecord(server.address(), record, 1, stop), -1);
  fclose(record);
}

}  // namespace
}  // namespace brek::zomelo
