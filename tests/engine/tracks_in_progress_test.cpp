/*
 * Tests TracksInProgress, an on-disk record of the tracks whose analysis has begun, each with an
 * attempt count. It also tests ParseTracksInProgress, which reads the file's byte format. The
 * fixture's Leftovers loads the file into a second object to see what a restarted engine would
 * find. Begin saves at once; End changes memory only, until the next Begin or Save. Saving with no
 * entries leaves neither the file nor a .new file. A full record drops its oldest leftover, and a
 * damaged file yields the entries that come before the damage.
 */
#include "engine/tracks_in_progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace brek::zomelo {
namespace {

using harkwell_test::FileExists;

struct Id {
  uint8_t bytes[8];
  // All eight id bytes are set to value, so ids built from different values differ in every byte.
  explicit Id(uint8_t value) { memset(bytes, value, sizeof bytes); }
};

class TracksInProgressTest : public ::testing::Test {
 protected:
  // What a later engine finds in the file.
  std::vector<std::pair<uint32_t, std::string>> Leftovers() {
    TracksInProgress later;
    EXPECT_EQ(later.Load(file_.c_str()), 0);
    std::vector<std::pair<uint32_t, std::string>> found;
    for (int j = 0; j < later.count(); ++j) found.emplace_back(later[j].attempts, later[j].path);
    return found;
  }

  harkwell_test::TempHome home_;
  // The file lives in the TempHome's root, so each test starts without one.
  std::string file_ = home_.root() + "/tracks.inprogress";
};

using Entries = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(TracksInProgressTest, EachTrackIsOnDiskBeforeItsAnalysisBeginsUntilItsJobEnds) {
  TracksInProgress record;
  // A missing file loads as empty with result 0.
  ASSERT_EQ(record.Load(file_.c_str()), 0);  // no file: nothing left
  EXPECT_EQ(record.count(), 0);
  ASSERT_EQ(record.Begin(Id(1).bytes, "/music/a.mp3"), 0);
  // The newline inside this path shows that paths are not stored one per line.
  ASSERT_EQ(record.Begin(Id(2).bytes, "/music/b\nnewline.m4a"), 0);
  EXPECT_EQ(Leftovers(), (Entries{{1, "/music/a.mp3"}, {1, "/music/b\nnewline.m4a"}}));
  record.End(Id(1).bytes);
  // The end of a job reaches the disk with the next save, here the next Begin.
  EXPECT_EQ(Leftovers(), (Entries{{1, "/music/a.mp3"}, {1, "/music/b\nnewline.m4a"}}));
  ASSERT_EQ(record.Begin(Id(3).bytes, "/music/c.aiff"), 0);
  // The save made by Begin drops track 1, which has ended, and adds the new track last.
  EXPECT_EQ(Leftovers(), (Entries{{1, "/music/b\nnewline.m4a"}, {1, "/music/c.aiff"}}));
  record.End(Id(2).bytes);
  record.End(Id(3).bytes);
  ASSERT_EQ(record.Save(), 0);
  EXPECT_FALSE(FileExists(file_));  // gone with its last entry
  EXPECT_FALSE(FileExists(file_ + ".new"));
}

TEST_F(TracksInProgressTest, ALeftoverBegunAgainCountsOneAttemptMore) {
  {
    // Destroyed without End, as with an engine that stopped in the middle of an analysis.
    TracksInProgress crashed;
    crashed.Load(file_.c_str());
    crashed.Begin(Id(7).bytes, "/music/crash.mp3");
    crashed.Begin(Id(8).bytes, "/music/other.mp3");
  }  // the engine ends without removing them
  TracksInProgress next;
  ASSERT_EQ(next.Load(file_.c_str()), 0);
  ASSERT_EQ(next.count(), 2);
  // Loaded leftovers are not underWay until they are begun again.
  EXPECT_FALSE(next[0].underWay);
  // Beginning a leftover id again raises its attempts from 1 to 2 and keeps its place in the list.
  ASSERT_EQ(next.Begin(Id(7).bytes, "/music/crash.mp3"), 0);
  // The leftover not met again stays on record.
  EXPECT_EQ(Leftovers(), (Entries{{2, "/music/crash.mp3"}, {1, "/music/other.mp3"}}));
}

TEST_F(TracksInProgressTest, AFullRecordLetsTheOldestLeftoverGo) {
  {
    TracksInProgress crashed;
    crashed.Load(file_.c_str());
    // Fills all kMaxTracksInProgress slots. The next Begin drops "/music/0", the oldest, so the
    // list starts at "/music/1" and ends with the new track.
    for (int j = 0; j < kMaxTracksInProgress; ++j) {
      crashed.Begin(Id(uint8_t(j)).bytes, ("/music/" + std::to_string(j)).c_str());
    }
  }
  TracksInProgress next;
  next.Load(file_.c_str());
  ASSERT_EQ(next.Begin(Id(200).bytes, "/music/new"), 0);
  Entries found = Leftovers();
  ASSERT_EQ(found.size(), size_t(kMaxTracksInProgress));
  EXPECT_EQ(found.front().second, "/music/1");
  EXPECT_EQ(found.back().second, "/music/new");
}

// A directory in the file's place makes Load return nonzero.
TEST_F(TracksInProgressTest, SomethingElseAtThePlaceIsAnError) {
  mkdir(file_.c_str(), 0700);
  TracksInProgress record;
  EXPECT_NE(record.Load(file_.c_str()), 0);
}

// An entry is 8 id bytes, a 4-byte big-endian attempt count, a 2-byte big-endian path length and
// then the path. claimed may differ from the real length to forge damage; for example, Entry(1, 3,
// "/a.mp3", 6) is 20 bytes.
std::string Entry(uint8_t id, uint32_t attempts, const std::string& path, size_t claimed) {
  std::string bytes(8, char(id));
  for (int shift : {24, 16, 8, 0}) bytes += char(attempts >> shift);
  bytes += char(claimed >> 8);
  bytes += char(claimed & 0xff);
  return bytes + path;
}

// The cases cover a missing or wrong "HWIP" magic, an entry whose head or path is cut short, and
// the path-length bounds: 1024 is refused, 1023 is accepted.
TEST(ParseTracksInProgress, DamagedFilesGiveTheEntriesBeforeTheDamage) {
  const std::string good = Entry(1, 3, "/a.mp3", 6);
  struct Case {
    const char* name;
    std::string data;
    int count;
  } cases[] = {
      {"empty", "", 0},
      {"magic only", "HWIP", 0},
      {"wrong magic", "HWIX" + good, 0},
      {"one entry", "HWIP" + good, 1},
      {"torn entry head", "HWIP" + good + good.substr(0, 10), 1},
      {"torn path", "HWIP" + good + Entry(2, 1, "/b", 40), 1},
      {"path length 1024", "HWIP" + good + Entry(2, 1, std::string(1024, 'p'), 1024), 1},
      {"path length 1023", "HWIP" + Entry(2, 1, std::string(1023, 'p'), 1023), 1},
  };
  for (const auto& c : cases) {
    TrackInProgress entries[kMaxTracksInProgress];
    EXPECT_EQ(ParseTracksInProgress(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(),
                                    entries, kMaxTracksInProgress),
              c.count)
        << c.name;
  }
  // A capacity of 2 stops parsing after two of the three entries, and the second entry is filled
  // completely.
  TrackInProgress entries[2];
  const std::string three = "HWIP" + good + good + good;
  ASSERT_EQ(ParseTracksInProgress(reinterpret_cast<const uint8_t*>(three.data()), three.size(),
                                  entries, 2),
            2);
  EXPECT_EQ(entries[1].attempts, 3u);
  EXPECT_STREQ(entries[1].path, "/a.mp3");
  EXPECT_EQ(entries[1].id[7], 1);
}

}  // namespace
}  // namespace brek::zomelo
