/*
 * Checks the analysis cache on disk. An engine opens it under the temporary home and adds 8-byte
 * keys, which IsCached sees at once. FlushCache appends them to the file, and a later engine loads
 * that file. Opening cuts a torn tail, refuses a path that is not a regular file, and holds a lock
 * that a second process cannot take.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "engine/harkwell.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace brek::zomelo {
namespace {

const uint8_t kA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kB[8] = {0xFF, 0xC6, 0x7F, 0x96, 0x26, 0x1E, 0xC7, 0xE8};

class CacheTest : public ::testing::Test {
 protected:
  std::string CachePath() { return home_.home() + "/Library/Caches" + kCacheFileName; }
  harkwell_test::TempHome home_;
};

TEST_F(CacheTest, ANewCacheIsCreatedEmptyAndRemembersWhatIsAdded) {
  {
    Harkwell engine;
    ASSERT_EQ(engine.OpenCache(), 0);
    EXPECT_FALSE(engine.IsCached(kA));
    ASSERT_EQ(engine.AddToCache(kA), 0);
    EXPECT_TRUE(engine.IsCached(kA));  // before any flush
    ASSERT_EQ(engine.FlushCache(), 0);
    // After one flush the file holds exactly the one 8-byte record.
    EXPECT_EQ(harkwell_test::ReadFileText(CachePath()), std::string(kA, kA + 8));
  }
  Harkwell later;
  ASSERT_EQ(later.OpenCache(), 0);
  EXPECT_TRUE(later.IsCached(kA));
  EXPECT_FALSE(later.IsCached(kB));
}

TEST_F(CacheTest, DuplicatesLoadOnceAndARaggedTailIsCutBeforeAppending) {
  Harkwell first;
  ASSERT_EQ(first.OpenCache(), 0);
  first.AddToCache(kA);
  first.AddToCache(kA);
  first.FlushCache();
  // Ends the engine in place and builds a fresh one in the same storage, so the next OpenCache
  // loads the file as a new engine would.
  first.~Harkwell();
  new (&first) Harkwell;
  FILE* file = fopen(CachePath().c_str(), "ab");
  fwrite("xyz", 1, 3, file);  // a record torn by a killed engine
  fclose(file);
  ASSERT_EQ(first.OpenCache(), 0);
  EXPECT_TRUE(first.IsCached(kA));
  first.AddToCache(kB);
  first.FlushCache();
  std::string bytes = harkwell_test::ReadFileText(CachePath());
  // Two kA records (16 bytes) plus 3 torn bytes make 19. The open cuts the file back to 16, and kB
  // is then appended, giving 24.
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(16), std::string(kB, kB + 8));
}

// A FIFO or a device at the cache's path would block or never end the load: the run stops.
TEST_F(CacheTest, WhatIsNotARegularFileEndsTheRunAtOnce) {
  ASSERT_EQ(Harkwell().OpenCache(), 0);  // makes the folders
  for (const char* kind : {"fifo", "device"}) {
    unlink(CachePath().c_str());
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(CachePath().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink("/dev/zero", CachePath().c_str()), 0);
    }
    // Runs in a child with a 10-second limit, so an open that blocks on the FIFO or reads the
    // device forever fails the test instead of hanging it.
    harkwell_test::ChildProcess child([] { return Harkwell().OpenCache() != 0 ? 0 : 1; });
    EXPECT_EQ(child.Wait(10), 0) << kind;
  }
}

TEST_F(CacheTest, ASecondProcessCannotTakeTheLock) {
  Harkwell engine;
  ASSERT_EQ(engine.OpenCache(), 0);
  pid_t child = fork();
  if (child == 0) {
    Harkwell second;
    int result = second.OpenCache();
    // _exit ends the forked child without running destructors or exit handlers copied from the
    // parent. Exit status 0 means the lock was refused with EAGAIN or EACCES.
    _exit(result == EAGAIN || result == EACCES ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brek::zomelo
