#include "engine/analysis_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/trigger.h"
#include "tests/support/temp_home.h"

namespace brek::zomelo {
namespace {

// An ID3v2.3 tag with title, artist, album and genre and nothing after it: the analysis reads
// the tags and finds no audio (result 0).
std::string TagsWithoutAudio() {
  std::string frames;
  for (const char* id : {"TIT2", "TPE1", "TALB", "TCON"}) {
    const std::string text = std::string(1, '\0') + "Some Words";
    frames += id;
    frames += std::string{0, 0, 0, char(text.size()), 0, 0};
    frames += text;
  }
  return std::string("ID3\x03\x00\x00", 6) + std::string{0, 0, 0, char(frames.size())} + frames;
}

// The owner's loop of the analysis run: starts tracks in order while the pool takes them at
// once, and takes each result in order. The results, in the order taken.
std::vector<int> AnalyseInOrder(AnalysisPool& pool, const std::vector<std::string>& paths) {
  const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<int> results;
  size_t next = 0;
  for (size_t j = 0; j < paths.size(); ++j) {
    while (next < paths.size() && pool.CanStart()) pool.Start(paths[next++].c_str(), id);
    results.push_back(pool.WaitOldest().result);
    pool.ReleaseOldest();
  }
  EXPECT_TRUE(pool.Idle());
  return results;
}

TEST(AnalysisPool, ResultsComeInStartOrderWithAnyNumberOfThreads) {
  harkwell_test::TempHome home;
  const std::string noAudio = home.root() + "/no-audio.mp3";
  harkwell_test::WriteFileText(noAudio, TagsWithoutAudio());
  const std::string missing = home.root() + "/missing.mp3";  // tags unreadable: -1
  std::vector<std::string> paths;
  std::vector<int> expected;
  for (int k = 0; k < 600; ++k) {
    const bool unreadable = k % 3 == 1 || k % 7 == 0;
    paths.push_back(unreadable ? missing : noAudio);
    expected.push_back(unreadable ? -1 : 0);
  }
  for (int threads : {0, 1, 2, 4}) {
    Trigger stop;
    AnalysisPool pool(threads, stop);
    EXPECT_EQ(pool.threads(), threads);
    // Short analyses, so the owner and the threads meet at every turn; a lost wake-up would
    // hang the loop for ever.
    auto run = std::async(std::launch::async, [&] { return AnalyseInOrder(pool, paths); });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the pool stopped with " << threads << " threads";
      std::abort();
    }
    EXPECT_EQ(run.get(), expected) << threads << " threads";
  }
}

TEST(AnalysisPool, OneAnalysisPerCoreAtMostFour) {
  const int threads = AnalysisThreadsForThisMachine();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, kMaxAnalysisThreads);
  EXPECT_LE(threads, int(std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace brek::zomelo
