#include "query/dense_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/event_detection.h"
#include "tests/analysis/memory_sound_stream.h"

namespace harkwell_query {
namespace {

using harkwell_test::MemorySoundStream;

// Noise with bursts at an uneven beat, and a slowly gliding tone: events open often, and no
// two blocks are alike.
std::vector<float> Music(int seconds) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> samples(size_t(44100 * seconds));
  double phase = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const bool loud = (i % 15000) < 2500;
    phase += 2.0 * M_PI * (300.0 + double(i) / 400.0) / 44100.0;
    samples[i] = noise(random) * (loud ? 0.4f : 0.01f) + 0.1f * float(std::sin(phase));
  }
  return samples;
}

struct StoredEvent {
  int frame;
  uint8_t nearest[4];
};

int Keep(void* context, int count, const unsigned char* indices, const double*, int start) {
  auto* events = static_cast<std::vector<StoredEvent>*>(context);
  events->push_back(StoredEvent{start, {indices[0], indices[count], indices[2 * count],
                                        indices[3 * count]}});
  return 0;
}

TEST(DenseBlocks, ReproduceTheDetectorsCodewordsWhereverTheRunningMeanIsTheTracks) {
  // A clip cut from a track on the hop grid: 64 frames in, the clip's running mean is the
  // track's, and from there every block of every event the detector found in the track is the
  // block at its frame of the clip, to the last bit.
  const std::vector<float> track = Music(20);
  std::vector<StoredEvent> stored;
  MemorySoundStream whole(track, 44100.0);
  ASSERT_EQ(brek::zomelo::analyzeStream(whole, &stored, Keep, nullptr), 0);
  const int cut = 150;  // frames of the track before the clip
  MemorySoundStream clip(std::vector<float>(track.begin() + cut * 1024, track.end()), 44100.0);
  DenseBlocks dense;
  ASSERT_EQ(ComputeDenseBlocks(clip, &dense), 0);
  ASSERT_EQ(dense.first, 1);
  int compared = 0;
  for (const StoredEvent& event : stored) {
    // Clip frame t holds track frame t + cut.
    const int t = event.frame - cut;
    if (t < 65 || t + 96 >= int(dense.blocks.size())) continue;
    EXPECT_EQ(dense.blocks[size_t(t)].a[0], event.nearest[0]) << event.frame;
    for (int b = 1; b < 4; ++b) {
      EXPECT_EQ(dense.blocks[size_t(t + 32 * b)].b[0], event.nearest[b]) << event.frame << " " << b;
    }
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

TEST(DenseBlocks, TheRunningMeanStartsWarm) {
  // A clip's first blocks, before 64 frames of it are in the running mean: warmed from the
  // clip's own first frames, most are the track's blocks there. Cold, the mean would climb from
  // zero over 64 frames and skew every one of them.
  const std::vector<float> track = Music(12);
  MemorySoundStream whole(track, 44100.0);
  DenseBlocks reference;
  ASSERT_EQ(ComputeDenseBlocks(whole, &reference), 0);
  const int cut = 200;
  MemorySoundStream clip(std::vector<float>(track.begin() + cut * 1024, track.end()), 44100.0);
  DenseBlocks dense;
  ASSERT_EQ(ComputeDenseBlocks(clip, &dense), 0);
  int same = 0, blocks = 0;
  for (int t = 1; t < 48; ++t) {
    const BlockNearest& mine = dense.blocks[size_t(t)];
    const BlockNearest& truth = reference.blocks[size_t(t + cut)];
    same += (mine.a[0] == truth.a[0]) + (mine.b[0] == truth.b[0]);
    blocks += 2;
  }
  EXPECT_GE(same, blocks * 2 / 3);
}

TEST(DenseBlocks, OnlyFramesWhollyInsideTheClipMakeBlocks) {
  struct Case {
    size_t samples;
    size_t blocks;  // entries, entry 0 unfilled
  } cases[] = {
      {1024 * 8, 0},       // frames 0 .. 7: frame 0 half outside, too few for a block
      {1024 * 9, 2},       // frames 1 .. 8 whole: one block, at frame 1
      {1024 * 9 + 1000, 2},  // the ragged end is no frame
      {1024 * 100, 93},
  };
  for (const Case& c : cases) {
    MemorySoundStream clip(std::vector<float>(c.samples, 0.25f), 44100.0);
    DenseBlocks dense;
    ASSERT_EQ(ComputeDenseBlocks(clip, &dense), 0);
    EXPECT_EQ(dense.blocks.size(), c.blocks) << c.samples;
  }
  MemorySoundStream other(std::vector<float>(48000, 0.25f), 48000.0);
  DenseBlocks dense;
  EXPECT_EQ(ComputeDenseBlocks(other, &dense), -1);
  EXPECT_EQ(other.reads, 0);
}

}  // namespace
}  // namespace harkwell_query
