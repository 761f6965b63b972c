/*
 * Tests DirectoryWalker, which hands out the file paths under a root one at a time, and
 * IsAudioFileName. The fixture builds trees in a temporary home. Walk runs the walker's whole
 * cycle: Start, Next until it returns null, then Close. The cases cover pre-order, a missing root,
 * a trailing slash, the name filter, symlinks including loops, the depth limit and the path-length
 * limit.
 */
#include "library/directory_walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace brek::zomelo {
namespace {

class WalkerTest : public ::testing::Test {
 protected:
  // Creates the directory with mode 0700 and returns its path; Dir("") creates the root itself.
  // mkdir's result is ignored, so naming an existing directory does no harm.
  std::string Dir(const std::string& relative) {
    std::string path = root_ + "/" + relative;
    mkdir(path.c_str(), 0700);
    return path;
  }
  // Every file holds one byte; the walker only looks at names and types here.
  void File(const std::string& relative) {
    harkwell_test::WriteFileText(root_ + "/" + relative, "x");
  }
  // A null filter keeps every entry. A filter gets each bare entry name and returns false for an
  // entry to skip.
  std::vector<std::string> Walk(const std::string& root, bool (*filter)(const char*) = nullptr) {
    DirectoryWalker walker;
    walker.filter = filter;
    walker.Start(root.c_str());
    std::vector<std::string> found;
    while (const char* path = walker.Next()) found.push_back(path);
    EXPECT_EQ(walker.Next(), nullptr);  // stays over until the next Start
    walker.Close();
    return found;
  }

  harkwell_test::TempHome home_;
  // Depends on home_ being declared above it, because members are initialised in declaration
  // order.
  std::string root_ = home_.root() + "/music";
};

TEST_F(WalkerTest, EveryFileOnceDepthFirst) {
  Dir("");
  Dir("a");
  Dir("a/b");
  File("a/b/deep.mp3");
  File("a/one.mp3");
  File("top.mp3");
  File(".hidden");
  // Dot-files are returned like any other file. The result is sorted because the order within a
  // directory is not fixed.
  std::vector<std::string> found = Walk(root_);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{root_ + "/.hidden", root_ + "/a/b/deep.mp3",
                                             root_ + "/a/one.mp3", root_ + "/top.mp3"}));
  // Pre-order: everything under a directory comes together.
  found = Walk(root_);
  auto at = [&](const std::string& p) { return std::find(found.begin(), found.end(), p) - found.begin(); };
  // deep.mp3 and one.mp3 both lie under a, so in pre-order they must come next to each other.
  EXPECT_EQ(std::abs(at(root_ + "/a/b/deep.mp3") - at(root_ + "/a/one.mp3")), 1);
}

TEST_F(WalkerTest, MissingRootAndTrailingSlash) {
  // A root that does not exist yields no paths rather than an error.
  EXPECT_TRUE(Walk(root_ + "/none").empty());
  Dir("");
  File("x.mp3");
  // The root string is joined as given, so a trailing slash produces a doubled slash in every
  // path.
  EXPECT_EQ(Walk(root_ + "/"), std::vector<std::string>{root_ + "//x.mp3"});
}

bool SkipIncomplete(const char* name) { return strcmp(name, "incomplete") != 0; }

TEST_F(WalkerTest, TheFilterPassesOverNamedEntries) {
  Dir("");
  Dir("incomplete");
  File("incomplete/in.mp3");
  File("incomplete.mp3");
  Dir("sub");
  File("sub/incomplete");
  // The filter applies to directories, which are then not entered, and to files alike. Only an
  // exact name match is skipped, so "incomplete.mp3" still comes through.
  EXPECT_EQ(Walk(root_, SkipIncomplete), std::vector<std::string>{root_ + "/incomplete.mp3"});
}

TEST_F(WalkerTest, LinksAreFollowed) {
  Dir("");
  std::string elsewhere = home_.root() + "/elsewhere";
  mkdir(elsewhere.c_str(), 0700);
  harkwell_test::WriteFileText(elsewhere + "/linked.mp3", "x");
  ASSERT_EQ(symlink(elsewhere.c_str(), (root_ + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "/linked.mp3").c_str(), (root_ + "/filelink.mp3").c_str()), 0);
  // A dangling link yields nothing. The linked directory is walked under the link's own path.
  ASSERT_EQ(symlink("/no/such", (root_ + "/dangling").c_str()), 0);
  std::vector<std::string> found = Walk(root_);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{root_ + "/dirlink/linked.mp3",
                                             root_ + "/filelink.mp3"}));
}

TEST_F(WalkerTest, LinksBackIntoTheCurrentPathAreNotEntered) {
  Dir("");
  File("track.mp3");
  // The links a, b, sub/up and sub/root all lead back to a directory already on the current path,
  // so none of them is entered.
  ASSERT_EQ(symlink(".", (root_ + "/a").c_str()), 0);
  ASSERT_EQ(symlink(".", (root_ + "/b").c_str()), 0);
  Dir("sub");
  File("sub/inner.mp3");
  ASSERT_EQ(symlink("..", (root_ + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink(root_.c_str(), (root_ + "/sub/root").c_str()), 0);
  // A link to a directory off the current path is still walked, however often it is named.
  Dir("other");
  File("other/o.mp3");
  // This link leads off the current path, so other/o.mp3 is found both directly and through
  // sub/other.
  ASSERT_EQ(symlink("../other", (root_ + "/sub/other").c_str()), 0);
  std::vector<std::string> found = Walk(root_);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{root_ + "/other/o.mp3", root_ + "/sub/inner.mp3",
                                             root_ + "/sub/other/o.mp3", root_ + "/track.mp3"}));
}

TEST_F(WalkerTest, FifteenLevelsBelowTheRootAreEnteredSixteenAreNot) {
  Dir("");
  std::string path = root_;
  // Level n holds file fn, n directories below the root. Only f1 to f15 are found, so the 16th
  // level is never entered.
  for (int level = 1; level <= 16; ++level) {
    path += "/d";
    mkdir(path.c_str(), 0700);
    harkwell_test::WriteFileText(path + "/f" + std::to_string(level), "x");
  }
  std::vector<std::string> found = Walk(root_);
  EXPECT_EQ(found.size(), 15u);
  for (const auto& p : found) EXPECT_EQ(p.find("/f16"), std::string::npos);
}

TEST_F(WalkerTest, EntriesWhosePathWouldNotFitArePassedOver) {
  Dir("");
  std::string path = root_;
  // Nest directories until the path is close to the 1023-byte limit.
  const std::string part(200, 'p');
  // Four 200-byte directory names below the root bring the path near the limit.
  for (int i = 0; i < 4; ++i) {
    path += "/" + part;
    mkdir(path.c_str(), 0700);
  }
  // Another 201 bytes push this path past the limit, so it is skipped; "ok" still fits.
  harkwell_test::WriteFileText(path + "/" + std::string(200, 'f'), "x");  // does not fit
  harkwell_test::WriteFileText(path + "/ok", "x");
  std::vector<std::string> found = Walk(root_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], path + "/ok");
}

TEST(IsAudioFileName, SuffixesInAnyCase) {
  // The suffixes .mp3, .aif, .aiff and .m4a match in any case. The walker's filter is separate, so
  // "incomplete.mp3" counts as audio.
  for (const char* yes : {"Song.MP3", "a.AIF", "b.m4A", "/x/c.aiff", "incomplete.mp3"}) {
    EXPECT_TRUE(IsAudioFileName(yes)) << yes;
  }
  // The suffix must end the name (".mp3.part" and "x.mp3x" fail), ".mp" is too short, and a dot in
  // a directory name does not count.
  for (const char* no : {"c.mp3.part", "d.wav", "e.m4b", "README", "/a.b/track", ".mp", "x.mp3x"}) {
    EXPECT_FALSE(IsAudioFileName(no)) << no;
  }
}

}  // namespace
}  // namespace brek::zomelo
