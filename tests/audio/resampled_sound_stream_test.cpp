/*
 * Checks that ResampledSoundStream presents a source at 44100 Hz. At the same rate the samples
 * pass through unchanged, at other rates pitch, timing and length are kept, and an empty source
 * gives an empty stream. ReadAll pulls fixed pieces until moreData clears, so each output length
 * is rounded up to whole pieces.
 */
#include "audio/resampled_sound_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/analysis/memory_sound_stream.h"

namespace brek {
namespace {

// The amplitude of 0.5 keeps every sample well inside ±1.
std::vector<float> Sine(double frequency, double rate, int samples) {
  std::vector<float> out(size_t(samples), 0.0f);
  for (int i = 0; i < samples; ++i)
    out[size_t(i)] = float(0.5 * std::sin(2 * M_PI * frequency * i / rate));
  return out;
}

// Reads the whole stream in pieces of `piece` samples.
std::vector<float> ReadAll(SimpleSoundStream& stream, int piece) {
  std::vector<float> all;
  std::vector<float> buffer(static_cast<size_t>(piece));
  while (stream.moreData) {
    EXPECT_EQ(stream.read(piece, buffer.data()), 0);
    // Each read fills the whole piece, with zeros past the end, so the whole buffer is kept.
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  return all;
}

TEST(ResampledSoundStream, PassesSamplesThroughAtTheSameRate) {
  const std::vector<float> samples = Sine(440, 44100, 5000);
  harkwell_test::MemorySoundStream source(samples, 44100);
  ResampledSoundStream stream(source, 44100);
  EXPECT_EQ(stream.rate, 44100);
  EXPECT_EQ(stream.length(), 5000);
  const std::vector<float> out = ReadAll(stream, 1024);
  // 5000 samples read in pieces of 1024 take five reads: 5 × 1024 = 5120.
  ASSERT_EQ(out.size(), 5120u);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[i], samples[i]) << i;
  for (size_t i = samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(ResampledSoundStream, KeepsPitchTimeAndLengthAcrossRates) {
  for (double rate : {8000.0, 22050.0, 48000.0, 96000.0}) {
    // One second of a 1 kHz tone starting 0.5 s in: its start stays at 0.5 s.
    std::vector<float> samples(size_t(rate / 2), 0.0f);
    const std::vector<float> tone = Sine(1000, rate, int(rate));
    samples.insert(samples.end(), tone.begin(), tone.end());
    harkwell_test::MemorySoundStream source(samples, rate);
    ResampledSoundStream stream(source, 44100);
    // Half a second of silence plus one second of tone makes 1.5 s, and 1.5 × 44100 = 66150.
    EXPECT_EQ(stream.length(), 66150) << rate;
    const std::vector<float> out = ReadAll(stream, 1000);  // pieces off the source's chunks
    ASSERT_GE(out.size(), 66150u);
    size_t first = 0;
    while (first < out.size() && std::fabs(out[first]) < 0.1f) ++first;
    // The first sample reaching a size of 0.1 marks the tone's start, at 0.5 × 44100 = 22050.
    EXPECT_NEAR(double(first), 22050.0, 20.0) << rate;
    // 44,000 samples inside the tone: 1,000 periods of two crossings a second.
    int crossings = 0;
    for (size_t i = 22101; i < 66100; ++i) crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f);
    // A 1 kHz tone crosses zero 2000 times a second. The 43999 sample pairs span about 44000/44100
    // s, which gives about 1995.5 crossings.
    EXPECT_NEAR(crossings, 2000.0 * 44000 / 44100, 3) << rate;
  }
}

TEST(ResampledSoundStream, AnEmptySourceGivesNoStream) {
  harkwell_test::MemorySoundStream source({}, 48000);
  ResampledSoundStream stream(source, 44100);
  EXPECT_EQ(stream.moreData, 0);
  float sample = 1.0f;
  EXPECT_EQ(stream.read(1, &sample), 0);
  // The read still succeeds and writes silence.
  EXPECT_EQ(sample, 0.0f);
}

}  // namespace
}  // namespace brek
