#include "audio/simple_sound_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/event_detection.h"
#include "audio/decoder_library.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace brek {
namespace {

// The output of a shell command.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  pclose(pipe);
  return text;
}

class SoundFileTest : public ::testing::Test {
 protected:
  void SetUp() override { EnterDecoderLibrary(); }  // no decoder chatter in the test log

  std::string PathOf(const std::string& name) { return home_.root() + "/" + name; }

  // Raw signed 16-bit samples made into a file by ffmpeg with `encoder` arguments.
  std::string Make(const std::vector<int16_t>& samples, int channels, const std::string& name,
                   const std::string& encoder = "") {
    const std::string raw = PathOf(name + ".raw");
    FILE* file = fopen(raw.c_str(), "wb");
    fwrite(samples.data(), 2, samples.size(), file);
    fclose(file);
    return Ffmpeg(name, "-f s16le -ar 44100 -ac " + std::to_string(channels) + " -i '" + raw +
                            "' " + encoder);
  }

  // A file made by ffmpeg from `arguments` (inputs, filters, encoder).
  std::string Ffmpeg(const std::string& name, const std::string& arguments) {
    const std::string path = PathOf(name);
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return path;
  }

  // The files' bytes one after the other, as `cat` joins them.
  std::string Join(const std::string& name, const std::vector<std::string>& parts) {
    std::string bytes;
    for (const auto& part : parts) bytes += harkwell_test::ReadFileText(part);
    harkwell_test::WriteFileText(PathOf(name), bytes);
    return PathOf(name);
  }

  // The first `fraction` of a file's bytes, as a copy cut short would leave it.
  std::string Cut(const std::string& name, const std::string& from, double fraction) {
    std::string bytes = harkwell_test::ReadFileText(from);
    harkwell_test::WriteFileText(PathOf(name), bytes.substr(0, size_t(bytes.size() * fraction)));
    return PathOf(name);
  }

  // Sample frames that ffmpeg's own decoding of the file gives at 44.1 kHz.
  static int64_t DecodedFrames(const std::string& path) {
    return int64_t(Output("ffmpeg -nostdin -v quiet -i '" + path +
                          "' -f s16le -ac 1 -ar 44100 -").size() / 2);
  }

  // Offset and size of each audio packet, as ffprobe finds them.
  static std::vector<std::pair<long, long>> Packets(const std::string& path) {
    std::vector<std::pair<long, long>> packets;
    std::string text = Output("ffprobe -v error -select_streams a -show_entries packet=pos,size "
                              "-of csv=p=0 '" + path + "'");
    long size = 0, pos = 0;
    for (const char* line = text.c_str(); *line; ++line) {
      if (sscanf(line, "%ld,%ld", &size, &pos) == 2) packets.emplace_back(pos, size);
      while (line[1] != '\0' && *line != '\n') ++line;
    }
    return packets;
  }

  // Overwrites bytes from `offset` on with what `make` gives for each.
  template <typename Make>
  static void Damage(const std::string& path, long offset, long count, Make make) {
    std::string bytes = harkwell_test::ReadFileText(path);
    for (long i = 0; i < count && size_t(offset + i) < bytes.size(); ++i) {
      bytes[size_t(offset + i)] = char(make());
    }
    harkwell_test::WriteFileText(path, bytes);
  }

  // Every sample of the stream; each read must succeed.
  static std::vector<float> ReadAll(SimpleSoundFile_QT& stream) {
    std::vector<float> samples;
    std::vector<float> out(1024);
    while (stream.moreData) {
      int status = stream.read(1024, out.data());
      EXPECT_EQ(status, 0);
      if (status != 0) break;
      samples.insert(samples.end(), out.begin(), out.end());
    }
    return samples;
  }

  harkwell_test::TempHome home_;
};

double Rms(const std::vector<float>& samples, double from, double to) {
  double sum = 0;
  size_t first = size_t(from * 44100), last = std::min(samples.size(), size_t(to * 44100));
  for (size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
  return last > first ? std::sqrt(sum / double(last - first)) : 0.0;
}

TEST_F(SoundFileTest, StereoFramesAreTheirTruncatedIntegerAverage) {
  std::vector<int16_t> samples;
  for (int i = 0; i < 4096; ++i) {
    samples.push_back(3);  // L
    samples.push_back(0);  // R
  }
  samples[2] = -3;  // frame 1: L -3, R 0 averages to -1 (toward zero)
  samples[4] = -32768;
  samples[5] = -32768;
  SimpleSoundFile_QT stream(Make(samples, 2, "stereo.aiff").c_str());
  ASSERT_EQ(stream.moreData, 1);
  EXPECT_EQ(stream.rate, 44100.0);
  EXPECT_EQ(stream.length(), 4096);
  std::vector<float> out(1024);
  ASSERT_EQ(stream.read(1024, out.data()), 0);
  EXPECT_EQ(out[0], float(1 / 32767.0));
  EXPECT_EQ(out[1], float(-1 / 32767.0));
  EXPECT_EQ(out[2], float(-32768 / 32767.0));
  EXPECT_LT(out[2], -1.0f);
}

// Every 16-bit value, alone (mono) and as the average of two equal channels (stereo), comes out
// as the value divided by 32767.0 in double and rounded to float.
TEST_F(SoundFileTest, EverySampleValueIsScaledAsTheRuleSays) {
  std::vector<int16_t> mono, stereo;
  for (int v = -32768; v <= 32767; ++v) {
    mono.push_back(int16_t(v));
    stereo.insert(stereo.end(), {int16_t(v), int16_t(v)});
  }
  for (int channels : {1, 2}) {
    SimpleSoundFile_QT stream(
        Make(channels == 1 ? mono : stereo, channels, "all" + std::to_string(channels) + ".aiff")
            .c_str());
    ASSERT_EQ(stream.length(), 65536);
    std::vector<float> samples = ReadAll(stream);
    for (int v = -32768; v <= 32767; ++v) {
      ASSERT_EQ(samples[size_t(v + 32768)], float(double(v) / 32767.0)) << v << " " << channels;
    }
  }
}

TEST_F(SoundFileTest, AShortTrackEndsWithZerosAndMoreDataCleared) {
  SimpleSoundFile_QT stream(Make(std::vector<int16_t>(2500, 1000), 1, "short.aiff").c_str());
  ASSERT_EQ(stream.length(), 2500);
  std::vector<float> out(1024);
  for (int read = 1; read <= 3; ++read) {
    ASSERT_EQ(stream.moreData, 1) << read;
    ASSERT_EQ(stream.read(1024, out.data()), 0);
  }
  EXPECT_EQ(out[451], float(1000 / 32767.0));
  EXPECT_EQ(out[452], 0.0f);
  EXPECT_EQ(out[1023], 0.0f);
  EXPECT_EQ(stream.position, 3072);
  EXPECT_EQ(stream.moreData, 0);
  EXPECT_EQ(stream.read(1024, out.data()), 0);  // zeros from now on
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(stream.read(0, out.data()), -1);
}

TEST_F(SoundFileTest, WhatIsNotAnAudioFileDoesNotOpen) {
  harkwell_test::WriteFileText(home_.root() + "/text.mp3", "not audio at all");
  for (std::string path : {home_.root(), home_.root() + "/text.mp3", home_.root() + "/none.mp3"}) {
    SimpleSoundFile_QT stream(path.c_str());
    EXPECT_EQ(stream.moreData, 0) << path;
    EXPECT_EQ(stream.length(), 0) << path;
  }
}

// A FIFO without a writer would block an ordinary open forever; a device never ends.
TEST_F(SoundFileTest, WhatIsNotARegularFileIsPassedOverAtOnce) {
  const std::string fifo = PathOf("fifo.mp3"), folder = PathOf("folder.m4a");
  const std::string device = PathOf("device.aiff"), empty = PathOf("empty.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  harkwell_test::WriteFileText(empty, "");
  for (const std::string& path : {fifo, folder, device, empty}) {
    harkwell_test::ChildProcess child([&] {
      SimpleSoundFile_QT stream(path.c_str());
      return stream.moreData == 0 && stream.length() == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(10), 0) << path;
  }
}

// A playlist named like a track would have FFmpeg read the files or URLs it names.
TEST_F(SoundFileTest, NothingButTheFileItselfIsRead) {
  const std::string real = Ffmpeg("real.mp3", "-f lavfi -i sine=duration=2 -b:a 128k");
  harkwell_test::WriteFileText(PathOf("playlist.mp3"), "#EXTM3U\n#EXT-X-TARGETDURATION:30\n"
                                                       "#EXTINF:20,\nfile:" + real + "\n"
                                                       "#EXT-X-ENDLIST\n");
  SimpleSoundFile_QT stream(PathOf("playlist.mp3").c_str());
  EXPECT_EQ(stream.moreData, 0);
}

TEST_F(SoundFileTest, DecodesMp3AiffAifcAndMpeg4Audio) {
  std::vector<int16_t> tone(44100 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000.0 * ((i / 50) % 2 ? 1 : -1));
  struct Case {
    const char* name;
    const char* encoder;
  } cases[] = {{"t.mp3", "-c:a libmp3lame -b:a 192k"},
               {"t.aiff", ""},
               {"t.aifc", "-c:a pcm_s16le -f aiff"},
               {"t.m4a", "-c:a aac -b:a 128k"},
               {"alac.m4a", "-c:a alac"}};
  for (const auto& c : cases) {
    SimpleSoundFile_QT stream(Make(tone, 1, c.name, c.encoder).c_str());
    ASSERT_EQ(stream.moreData, 1) << c.name;
    EXPECT_EQ(stream.rate, 44100.0) << c.name;
    EXPECT_NEAR(stream.length(), 88200, 2000) << c.name;
    std::vector<float> out(1024);
    double energy = 0;
    int reads = 0;
    while (stream.moreData) {
      ASSERT_EQ(stream.read(1024, out.data()), 0);
      for (float s : out) energy += double(s) * s;
      ++reads;
    }
    EXPECT_EQ(reads, (stream.length() + 1023) / 1024) << c.name;
    EXPECT_GT(energy / stream.length(), 0.03) << c.name;  // the square wave came through
  }
}

// MP3 files joined end to end, as a careless tool or a download leaves them: a mono section
// is a 1 kHz tone, a stereo section the same tone on the left and silence on the right, so its
// channel average has half the mono section's level whichever layout the file opened with.
TEST_F(SoundFileTest, EachFrameIsAveragedOverItsOwnChannels) {
  const std::string tone = "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 ";
  const std::string mp3 = " -c:a libmp3lame -b:a 192k";
  const std::string mono = Ffmpeg("mono.mp3", tone + "-ac 1" + mp3);
  const std::string stereo = Ffmpeg("stereo.mp3", tone + "-af 'pan=stereo|c0=c0|c1=0*c0'" + mp3);
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {{"stereo-mono-stereo.mp3", {stereo, mono, stereo}},
               {"mono-stereo-mono.mp3", {mono, stereo, mono}}};
  for (const auto& c : cases) {
    SimpleSoundFile_QT stream(Join(c.name, c.parts).c_str());
    ASSERT_EQ(stream.moreData, 1) << c.name;
    // Each section adds its encoder's delay and padding.
    EXPECT_NEAR(stream.length(), 9 * 44100, 0.2 * 44100) << c.name;
    std::vector<float> samples = ReadAll(stream);
    double level[3], monoLevel = 0;
    for (int section = 0; section < 3; ++section) {
      level[section] = Rms(samples, section * 3 + 0.5, section * 3 + 2.5);
      if (c.parts[size_t(section)] == mono) monoLevel = level[section];
    }
    EXPECT_NEAR(monoLevel, 0.125 / std::sqrt(2.0), 0.01) << c.name;  // the tone at full level
    for (int section = 0; section < 3; ++section) {
      const double expected = c.parts[size_t(section)] == mono ? 1.0 : 0.5;
      EXPECT_NEAR(level[section] / monoLevel, expected, 0.02) << c.name << " section " << section;
    }
  }
}

TEST_F(SoundFileTest, ARateChangeInsideAnMp3IsConvertedToTheRateFoundAtOpen) {
  const std::string tone = "-f lavfi -i sine=frequency=1000:duration=3:sample_rate=";
  const std::string first = Ffmpeg("44.mp3", tone + "44100 -c:a libmp3lame -b:a 192k");
  const std::string second = Ffmpeg("48.mp3", tone + "48000 -c:a libmp3lame -b:a 192k");
  SimpleSoundFile_QT stream(Join("44-48.mp3", {first, second}).c_str());
  ASSERT_EQ(stream.moreData, 1);
  EXPECT_EQ(stream.rate, 44100.0);
  EXPECT_NEAR(stream.length(), 6 * 44100, 3 * 1152);
  std::vector<float> samples = ReadAll(stream);
  for (double from : {0.5, 3.5}) {  // the tone keeps its pitch: rising zero crossings a second
    int crossings = 0;
    for (size_t i = size_t(from * 44100); i < size_t((from + 2) * 44100); ++i) {
      crossings += samples[i - 1] < 0 && samples[i] >= 0;
    }
    EXPECT_NEAR(crossings / 2.0, 1000, 3) << "from " << from;
  }
}

// Where the container's duration is a guess (a VBR MP3 without a Xing header: the bit rate of
// its first frames) or a header's claim (a file cut short), the length is what decoding gives.
TEST_F(SoundFileTest, TheLengthIsWhatTheFileHolds) {
  const std::string silence = "-f lavfi -i anullsrc=r=44100:cl=stereo:d=5 ";
  const std::string noise = "-f lavfi -i anoisesrc=r=44100:d=20:a=0.3:seed=7 ";
  const std::string join = "-filter_complex [0][1]concat=n=2:v=0:a=1 -ac 2 ";
  const std::string vbr = "-c:a libmp3lame -q:a 2 -write_xing 0";
  const std::string music = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2 ";
  struct Case {
    std::string path;
    int64_t tolerance;  // one frame of the codec
  } cases[] = {
      {Ffmpeg("silence-noise.mp3", silence + noise + join + vbr), 1152},
      {Ffmpeg("noise-silence.mp3", noise + silence + join + vbr), 1152},
      {Cut("cut.mp3", Ffmpeg("whole.mp3", music + "-c:a libmp3lame -b:a 192k"), 0.5), 1152},
      {Cut("cut.aiff", Ffmpeg("whole.aiff", music), 0.4), 0},
      {Cut("cut.m4a", Ffmpeg("whole.m4a", music + "-c:a aac -movflags +faststart"), 0.6), 1024},
  };
  for (const auto& c : cases) {
    SimpleSoundFile_QT stream(c.path.c_str());
    ASSERT_EQ(stream.moreData, 1) << c.path;
    const int64_t decoded = DecodedFrames(c.path);
    EXPECT_NEAR(stream.length(), decoded, double(c.tolerance)) << c.path;
    EXPECT_EQ(ReadAll(stream).size(), size_t(stream.length() + 1023) / 1024 * 1024) << c.path;
  }
}

// The analysis of a damaged file: either whole (every hop read) or a non-zero result.
struct Analysis {
  int result = 0;
  int hops = 0;  // hops begun
  int length = 0;
};

Analysis Analyse(const std::string& path) {
  Analysis analysis;
  SimpleSoundFile_QT stream(path.c_str());
  analysis.length = stream.length();
  zomelo::AnalysisOptions options{0, [](void* hops) { return ++*static_cast<int*>(hops), 0; },
                                  &analysis.hops};
  auto ignore = [](void*, int, const unsigned char*, const double*, int) { return 0; };
  analysis.result = zomelo::analyzeStream(stream, nullptr, ignore, &options);
  return analysis;
}

TEST_F(SoundFileTest, ADamagedPacketIsPassedOverAndLastingDamageFailsTheRead) {
  const std::string music = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 "
                            "-f lavfi -i anoisesrc=r=44100:d=20:a=0.1:seed=3 "
                            "-filter_complex [0][1]amix=inputs=2 -ac 2 ";
  std::mt19937 random(11);
  auto noise = [&] { return random() & 0xFF; };
  auto ones = [] { return 0xFF; };
  const std::string m4a = Ffmpeg("clean.m4a", music + "-c:a aac -b:a 128k -movflags +faststart");
  const std::string mp3 = Ffmpeg("clean.mp3", music + "-c:a libmp3lame -b:a 192k");
  struct Case {
    std::string name, from;
    bool lasting;  // damage to the whole second half
    bool ffBytes;
  } cases[] = {{"ff-packet.m4a", m4a, false, true},  {"noise-packet.m4a", m4a, false, false},
               {"ff-packet.mp3", mp3, false, true},  {"noise-packet.mp3", mp3, false, false},
               {"second-half.m4a", m4a, true, false}};
  for (const auto& c : cases) {
    const std::string path = Cut(c.name, c.from, 1.0);
    auto packets = Packets(path);
    ASSERT_GT(packets.size(), 100u) << c.name;
    const auto& middle = packets[packets.size() / 2];
    const long count = c.lasting ? 1L << 30 : middle.second;
    if (c.ffBytes) {
      Damage(path, middle.first, count, ones);
    } else {
      Damage(path, middle.first, count, noise);
    }
    const Analysis analysis = Analyse(path);
    ASSERT_GT(analysis.length, 0) << c.name;
    if (c.lasting) {
      EXPECT_NE(analysis.result, 0) << c.name;
    } else {
      EXPECT_EQ(analysis.result, 0) << c.name;
      EXPECT_EQ(analysis.hops, (analysis.length + 1023) / 1024) << c.name;
    }
  }
}

// A file that shrinks while it is read (a copy being replaced, a failing disk) ends the read
// with a failure rather than zeros to the length found at open.
TEST_F(SoundFileTest, DataEndingBeforeTheLengthFailsTheRead) {
  const std::string path = Ffmpeg(
      "shrinks.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -b:a 128k");
  SimpleSoundFile_QT stream(path.c_str());
  ASSERT_EQ(stream.moreData, 1);
  ASSERT_EQ(truncate(path.c_str(), 40000), 0);
  std::vector<float> out(1024);
  int status = 0;
  int reads = 0;
  while (stream.moreData && (status = stream.read(1024, out.data())) == 0) ++reads;
  EXPECT_NE(status, 0);
  EXPECT_LT(reads, stream.length() / 1024);
  EXPECT_EQ(stream.read(1024, out.data()), status);  // and it stays failed
}

}  // namespace
}  // namespace brek
