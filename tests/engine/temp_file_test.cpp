/*
 * Tests TempFile and RemoveStaleTempFiles. TempFile creates a file with mode 0600 named
 * /tmp/<prefix>-<seconds>-<two-digit attempt>.tmp, moving to the next attempt when a name is
 * taken; RemoveStaleTempFiles deletes leftover regular files of a prefix. Because names depend on
 * the clock, several tests retry until their setup and the creation fall in the same second. After
 * a failed Create or a Remove, the object's path is empty. Destruction deletes the file, while
 * Close only closes it.
 */
#include "engine/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace brek {
namespace {

// A prefix no other test run uses, so names of this second are ours alone.
std::string UniquePrefix() { return "harkwell-test-" + std::to_string(getpid()); }

TEST(TempFile, CreatesAPrivateFileNamedByPrefixSecondsAndAttempt) {
  const std::string prefix = UniquePrefix();
  time_t before = time(nullptr);
  TempFile temp(prefix.c_str());
  ASSERT_NE(temp.file(), nullptr);
  const std::string head = "/tmp/" + prefix + "-";
  const std::string path = temp.path();
  // rfind(head, 0) returns 0 exactly when the path starts with head.
  ASSERT_EQ(path.rfind(head, 0), 0u) << path;
  unsigned long seconds = 0;
  int attempt = -1;
  // Both fields must parse, and the seconds must not be earlier than the time read before
  // creation.
  ASSERT_EQ(sscanf(path.c_str() + head.size(), "%lu-%d.tmp", &seconds, &attempt), 2) << path;
  EXPECT_GE(seconds, static_cast<unsigned long>(before));
  EXPECT_EQ(attempt, 0);
  struct stat info;
  ASSERT_EQ(stat(temp.path(), &info), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TempFile, TakenNameMovesOnToTheNextAttempt) {
  const std::string prefix = UniquePrefix();
  for (;;) {
    TempFile first(prefix.c_str());
    TempFile second(prefix.c_str());
    ASSERT_NE(second.file(), nullptr);
    std::string a = first.path(), b = second.path();
    // Both in one second: the second name is attempt 01 of that second.
    if (a.substr(0, a.size() - 7) != b.substr(0, b.size() - 7)) continue;
    // Both names end in the seven characters "-NN.tmp"; when the clock ticks between the two
    // creations, the loop above tries again.
    EXPECT_EQ(a.substr(a.size() - 7), "-00.tmp");
    EXPECT_EQ(b.substr(b.size() - 7), "-01.tmp");
    break;
  }
}

TEST(TempFile, HundredTakenNamesGiveEexistAndAnEmptyObject) {
  const std::string prefix = UniquePrefix();
  for (;;) {
    unsigned long now = static_cast<unsigned long>(time(nullptr));
    std::vector<std::string> taken;
    // Takes all 100 attempts, 00 to 99, for the current second.
    for (int k = 0; k < 100; ++k) {
      char name[256];
      snprintf(name, sizeof name, "/tmp/%s-%lu-%02d.tmp", prefix.c_str(), now, k);
      FILE* file = fopen(name, "w");
      ASSERT_NE(file, nullptr);
      fclose(file);
      taken.push_back(name);
    }
    TempFile temp;
    int result = temp.Create(prefix.c_str());
    // If the second changed, Create could have used a fresh name, so the files are removed and the
    // case is retried.
    bool sameSecond = static_cast<unsigned long>(time(nullptr)) == now;
    for (const auto& name : taken) unlink(name.c_str());
    if (!sameSecond) continue;
    // With every attempt taken, Create returns EEXIST and leaves the path empty and the file null.
    EXPECT_EQ(result, EEXIST);
    EXPECT_STREQ(temp.path(), "");
    EXPECT_EQ(temp.file(), nullptr);
    break;
  }
}

TEST(TempFile, DestructionAndRemoveDeleteTheFile) {
  const std::string prefix = UniquePrefix();
  std::string path;
  {
    TempFile temp(prefix.c_str());
    path = temp.path();
    fputs("record", temp.file());
    // Close closes the stream but keeps the file; the destructor at the closing brace deletes it.
    temp.Close();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);  // Close keeps it on disk
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  TempFile temp(prefix.c_str());
  path = temp.path();
  // Remove returns 0, deletes the file and clears the path before the object is destroyed.
  EXPECT_EQ(temp.Remove(), 0);
  EXPECT_STREQ(temp.path(), "");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(TempFile, DefaultPrefixIsTmp) {
  TempFile temp;
  ASSERT_NE(temp.file(), nullptr);
  EXPECT_EQ(std::string(temp.path()).rfind("/tmp/tmp-", 0), 0u) << temp.path();
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat checks a symlink itself rather than its target, so a link whose target is gone still
  // counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

TEST(RemoveStaleTempFiles, RemovesOnlyUnheldFilesOfThePrefixNamedAsCreateNamesThem) {
  const std::string prefix = UniquePrefix();
  const std::string head = "/tmp/" + prefix;
  TempFile live(prefix.c_str());
  ASSERT_NE(live.file(), nullptr);
  // Both names match the pattern exactly: digits, a dash, a two-digit attempt and .tmp. Any
  // seconds value counts, even 5.
  const std::vector<std::string> stale = {head + "-1700000000-00.tmp", head + "-5-99.tmp"};
  for (const auto& path : stale) close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  // Each name here breaks one rule: a one-digit attempt, non-digit seconds, trailing characters,
  // an x right after the prefix, or empty seconds.
  const std::vector<std::string> others = {head + "-1700000000-0.tmp", head + "-x-00.tmp",
                                           head + "-1700000000-00.tmpx", head + "x-1-00.tmp",
                                           head + "--00.tmp"};
  for (const auto& path : others) close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  // Named like stale files, but not regular files: never opened, never removed.
  const std::string fifo = head + "-1-00.tmp", folder = head + "-2-00.tmp",
                    link = head + "-3-00.tmp", target = head + "-target";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  close(open(target.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  // Exactly the two stale files go; the live file, still held by its TempFile, survives.
  EXPECT_EQ(RemoveStaleTempFiles(prefix.c_str()), 2);
  for (const auto& path : stale) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_TRUE(Exists(live.path()));
  for (const auto& path : others) EXPECT_TRUE(Exists(path)) << path;
  for (const auto& path : {fifo, link, target}) EXPECT_TRUE(Exists(path)) << path;
  EXPECT_TRUE(Exists(folder));
  for (const auto& path : others) unlink(path.c_str());
  for (const auto& path : {fifo, link, target}) unlink(path.c_str());
  rmdir(folder.c_str());
}

// A cleaner thread calls RemoveStaleTempFiles nonstop while 2000 files are created. A file counts
// as lost if its name is gone or now points to another inode than the open handle.
TEST(RemoveStaleTempFiles, NeverTakesAFileThatIsBeingCreated) {
  const std::string prefix = UniquePrefix();
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) RemoveStaleTempFiles(prefix.c_str());
  });
  int lost = 0;
  for (int i = 0; i < 2000; ++i) {
    TempFile temp(prefix.c_str());
    ASSERT_NE(temp.file(), nullptr);
    struct stat opened, named;
    if (fstat(fileno(temp.file()), &opened) != 0 || stat(temp.path(), &named) != 0 ||
        opened.st_ino != named.st_ino) {
      ++lost;
    }
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace brek
