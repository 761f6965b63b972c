/*
 * Tests the engine status file. WriteEngineStatus, ReadEngineStatus and ParseEngineStatus
 * round-trip a JSON object under the runtime folder, and the reader refuses malformed, oversized
 * and non-regular files. Further tests cover EngineStatusPublisher, which writes news at once and
 * throttles count-only changes, as well as IsCurrentEngineStatus and RunningEnginePid from the
 * process registry. The harkwell-inspect tool is also run as a child process. The fixture's
 * TempHome gives each test its own runtime folder, and Put writes raw text there to plant files
 * the writer would never produce.
 */
#include "toolkit/engine_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/processes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "toolkit/running_engine.h"

namespace brek {
namespace {

using harkwell_test::ReadFileText;
using harkwell_test::WriteFileText;

// Fills every field written in the fingerprinting phase. The text includes non-ASCII letters, a
// quote and a tab, so escaping is exercised in both directions.
EngineStatus Fingerprinting() {
  EngineStatus status;
  status.pid = 4242;
  status.phase = EnginePhase::kFingerprinting;
  strcpy(status.folder, "/home/u/Müsic \"live\"");
  // The counts are filesSeen, audioFiles, asked, wanted, fingerprinted, known and passedOver, in
  // the order the text lists them.
  status.counts = EngineCounts{5001, 4000, 3900, 40, 11, 3859, 1};
  strcpy(status.artist, "Ærøskøbing Ensemble");
  strcpy(status.title, "Tab\there");
  status.started = 1765548000;
  status.changed = 1765548123;
  return status;
}

// The file's text as written.
const char* const kFingerprintingText =
    R"({"pid":4242,"phase":"fingerprinting","folder":"/home/u/Müsic \"live\"",)"
    R"("counts":{"filesSeen":5001,"audioFiles":4000,"asked":3900,"wanted":40,)"
    R"("fingerprinted":11,"known":3859,"passedOver":1},)"
    R"("track":{"artist":"Ærøskøbing Ensemble","title":"Tab\there"},)"
    R"("started":1765548000,"changed":1765548123})"
    "\n";

void ExpectSame(const EngineStatus& a, const EngineStatus& b) {
  EXPECT_EQ(a.pid, b.pid);
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_STREQ(a.folder, b.folder);
  EXPECT_EQ(a.counts.filesSeen, b.counts.filesSeen);
  EXPECT_EQ(a.counts.audioFiles, b.counts.audioFiles);
  EXPECT_EQ(a.counts.asked, b.counts.asked);
  EXPECT_EQ(a.counts.wanted, b.counts.wanted);
  EXPECT_EQ(a.counts.fingerprinted, b.counts.fingerprinted);
  EXPECT_EQ(a.counts.known, b.counts.known);
  EXPECT_EQ(a.counts.passedOver, b.counts.passedOver);
  EXPECT_STREQ(a.artist, b.artist);
  EXPECT_STREQ(a.title, b.title);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.changed, b.changed);
  EXPECT_STREQ(a.reason, b.reason);
}

class EngineStatusFile : public ::testing::Test {
 protected:
  std::string Path() const { return home_.runtime() + "/harkwell/engine-status.json"; }
  void Put(const std::string& text) const {
    // Creates the folder if needed; the result is ignored because the folder may already exist.
    mkdir((home_.runtime() + "/harkwell").c_str(), 0700);
    WriteFileText(Path(), text);
  }
  // Reads the file; "none" when there is no status.
  static std::string Read(EngineStatus* status) {
    // Formatting the parsed status, rather than returning the file text, shows what the reader
    // made of the file.
    return ReadEngineStatus(status) == 0 ? FormatEngineStatus(*status) : "none";
  }

  harkwell_test::TempHome home_;
};

TEST_F(EngineStatusFile, WritesTheDocumentedObjectAndReadsItBack) {
  const EngineStatus written = Fingerprinting();
  ASSERT_EQ(WriteEngineStatus(written), 0);
  // The text must match byte for byte, trailing newline included, with the tab written as the
  // escape \t.
  EXPECT_EQ(ReadFileText(Path()), kFingerprintingText);
  EngineStatus read;
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  ExpectSame(read, written);

  // The track only while fingerprinting, the reason only when stopped.
  EngineStatus stopped = written;
  stopped.phase = EnginePhase::kStopped;
  strcpy(stopped.reason, "the analysis server could not be reached");
  ASSERT_EQ(WriteEngineStatus(stopped), 0);
  const std::string text = ReadFileText(Path());
  // The stopped status still holds an artist and title in memory, yet no track key is written, and
  // reading it back leaves the artist empty.
  EXPECT_EQ(text.find("track"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("reason":"the analysis server could not be reached"})"),
            std::string::npos)
      << text;
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  EXPECT_EQ(read.phase, EnginePhase::kStopped);
  EXPECT_STREQ(read.reason, stopped.reason);
  EXPECT_STREQ(read.artist, "");
}

TEST_F(EngineStatusFile, EveryPhaseHasItsName) {
  const std::pair<EnginePhase, const char*> phases[] = {
      {EnginePhase::kWaiting, "waiting"},       {EnginePhase::kLookingUp, "looking-up"},
      {EnginePhase::kScanning, "scanning"},     {EnginePhase::kAsking, "asking"},
      {EnginePhase::kFingerprinting, "fingerprinting"}, {EnginePhase::kDone, "done"},
      {EnginePhase::kStopped, "stopped"}};
  // Each phase must round-trip through its name in the file.
  for (const auto& [phase, name] : phases) {
    EngineStatus status = Fingerprinting();
    status.phase = phase;
    ASSERT_EQ(WriteEngineStatus(status), 0);
    EXPECT_NE(ReadFileText(Path()).find(std::string("\"phase\":\"") + name + "\""),
              std::string::npos);
    EngineStatus read;
    ASSERT_EQ(ReadEngineStatus(&read), 0) << name;
    EXPECT_EQ(read.phase, phase) << name;
  }
}

TEST_F(EngineStatusFile, TextThatIsNotUtf8IsWrittenReplacedAndLongTextIsCutWhole) {
  EngineStatus status = Fingerprinting();
  strcpy(status.artist, "Bad \xff\xfe bytes");
  ASSERT_EQ(WriteEngineStatus(status), 0);
  EngineStatus read;
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  // Each of the two invalid bytes becomes its own three-byte sequence, so the read text is 4 bytes
  // longer than what was written.
  EXPECT_STREQ(read.artist, "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");

  // 254 bytes, then a three-byte character that does not fit before the NUL.
  const std::string title = std::string(254, 't') + "\xE2\x82\xAC" + "more";
  std::string text = kFingerprintingText;
  // Put bypasses the writer: the nine characters Tab\there, as they stand in the JSON, are swapped
  // for the long title.
  text.replace(text.find("Tab\\there"), 9, title);
  Put(text);
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  // 254 + 3 bytes leaves no room for the NUL, so the reader drops the whole character and
  // everything after it rather than keeping part of it.
  EXPECT_EQ(std::string(read.title), std::string(254, 't'));
}

TEST_F(EngineStatusFile, TheFileIsReplacedWholeWhileReadersRead) {
  ASSERT_EQ(WriteEngineStatus(Fingerprinting()), 0);
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  // The reader thread counts every failed read while the main thread rewrites the file 2000 times.
  std::thread reader([&] {
    while (!done) {
      EngineStatus read;
      if (ReadEngineStatus(&read) != 0) ++partial;
    }
  });
  EngineStatus status = Fingerprinting();
  for (int i = 0; i < 2000; ++i) {
    status.counts.filesSeen = static_cast<uint64_t>(i);
    // Texts of changing length, so a file written in place would be seen half old, half new.
    strcpy(status.title, std::string(static_cast<size_t>(i % 200), 'x').c_str());
    ASSERT_EQ(WriteEngineStatus(status), 0);
  }
  done = true;
  reader.join();
  // No failed read means readers only ever saw a whole old file or a whole new one.
  EXPECT_EQ(partial, 0);
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(home_.runtime() + "/harkwell")) {
    // Entries named processes are left out of the count, so 1 means the status file alone.
    entries += entry.path().filename() != "processes";
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(EngineStatusFile, AFailedWriteIsAStatusNotAStop) {
  // The runtime folder is a file: there is nowhere to write.
  setenv("XDG_RUNTIME_DIR", (home_.root() + "/not-a-folder").c_str(), 1);
  // A regular file now sits at the runtime path, so the harkwell folder cannot be made under it.
  WriteFileText(home_.root() + "/not-a-folder", "x");
  EXPECT_NE(WriteEngineStatus(Fingerprinting()), 0);
  EngineStatus read;
  EXPECT_EQ(ReadEngineStatus(&read), -1);
  EngineStatusPublisher publisher;
  EXPECT_GT(publisher.Publish(Fingerprinting(), 0), 1);  // the errno, for the engine to ignore
}

TEST_F(EngineStatusFile, HostileFilesAreNoStatus) {
  const std::string valid = kFingerprintingText;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each case changes one thing about the valid text. The pid 4294967296 and the count
  // 18446744073709551616 are one past the largest unsigned 32-bit and 64-bit values. The oversized
  // case is otherwise valid JSON padded with kEngineStatusMaxBytes spaces.
  const std::pair<const char*, std::string> rejected[] = {
      {"empty", ""},
      {"not JSON", "fingerprinting 12 of 40"},
      {"an array", "[" + valid + "]"},
      {"two objects", valid + valid},
      {"a NUL inside", valid.substr(0, 10) + std::string(1, '\0') + valid.substr(10)},
      {"pid as text", with("4242", "\"4242\"")},
      {"pid 0", with("4242", "0")},
      {"pid too large", with("4242", "4294967296")},
      {"negative count", with("\"wanted\":40", "\"wanted\":-40")},
      {"fractional count", with("\"wanted\":40", "\"wanted\":40.5")},
      {"count too large", with("\"wanted\":40", "\"wanted\":18446744073709551616")},
      {"a count missing", with("\"wanted\":40,", "")},
      {"counts as a list", with(R"("counts":{)", R"("counts":[],"elsewhere":{)")},
      {"unknown phase", with("fingerprinting", "dancing")},
      {"no folder", with(R"("folder":"/home/u/Müsic \"live\"",)", "")},
      {"folder as a number", with(R"("/home/u/Müsic \"live\"")", "7")},
      {"track as text", with(R"({"artist":"Ærøskøbing Ensemble","title":"Tab\there"})", "\"x\"")},
      {"title as a list", with(R"("Tab\there")", "[1]")},
      {"reason as an object", with("}\n", ",\"reason\":{}}\n")},
      {"negative time", with("1765548000", "-1")},
      {"deep nesting", std::string(8000, '[') + std::string(8000, ']')},
      {"oversized", valid.substr(0, valid.size() - 2) + std::string(kEngineStatusMaxBytes, ' ') +
                        "}\n"},
      {"invalid UTF-8", with("Ensemble", "Ensemble\xff")},
  };
  for (const auto& [what, text] : rejected) {
    Put(text);
    EngineStatus read;
    // Read formats the parsed status, so "none" means ReadEngineStatus refused the file.
    EXPECT_EQ(Read(&read), "none") << what;
  }
  // Every cut of a whole file.
  for (size_t length = 0; length + 1 < valid.size(); ++length) {
    EngineStatus read;
    // Lengths run up to the size minus 2, so each prefix lacks at least the closing brace and
    // newline; none may parse.
    EXPECT_EQ(ParseEngineStatus(valid.data(), length, &read), -1) << valid.substr(0, length);
  }
  // Keys it does not know are left alone.
  Put(with("\"started\"", "\"future\":{\"x\":[1,2]},\"started\""));
  EngineStatus read;
  // An unknown key whose value nests an object and an array is skipped, and the rest still parses.
  EXPECT_NE(Read(&read), "none");
}

TEST_F(EngineStatusFile, WhatSitsAtThePathIsReadOnlyWhenItIsARegularFile) {
  mkdir((home_.runtime() + "/harkwell").c_str(), 0700);
  EngineStatus read;
  EXPECT_EQ(ReadEngineStatus(&read), -1);  // missing
  ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);  // no writer: a blocking open would hang
  EXPECT_EQ(ReadEngineStatus(&read), -1);
  unlink(Path().c_str());
  mkdir(Path().c_str(), 0700);
  // A directory at the path is refused too.
  EXPECT_EQ(ReadEngineStatus(&read), -1);
  rmdir(Path().c_str());
  WriteFileText(home_.root() + "/elsewhere", kFingerprintingText);
  ASSERT_EQ(symlink((home_.root() + "/elsewhere").c_str(), Path().c_str()), 0);
  // The symlink points at a valid status yet is refused, so the reader does not follow a link at
  // the path.
  EXPECT_EQ(ReadEngineStatus(&read), -1);
}

TEST_F(EngineStatusFile, APublisherWritesNewsAtOnceAndCountsFourTimesASecond) {
  EngineStatusPublisher publisher;
  EngineStatus status = Fingerprinting();
  status.phase = EnginePhase::kScanning;
  const auto filesSeen = [&] {
    EngineStatus read;
    return ReadEngineStatus(&read) == 0 ? read.counts.filesSeen : ~0ull;
  };
  // Publish returns 1 when it wrote the file and 0 when it held back; its second argument is the
  // time in milliseconds.
  EXPECT_EQ(publisher.Publish(status, 1000), 1);
  EngineStatus read;
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  EXPECT_EQ(read.pid, getpid());  // stamped
  // changed is stamped at the write, so it is later than the fixture's value.
  EXPECT_GT(read.changed, 1765548123);

  status.counts.filesSeen = 6000;
  EXPECT_EQ(publisher.Publish(status, 1100), 0);  // counts alone, too soon
  EXPECT_EQ(filesSeen(), 5001u);
  EXPECT_EQ(publisher.Publish(status, 1250), 1);  // 250 ms on
  EXPECT_EQ(filesSeen(), 6000u);
  EXPECT_EQ(publisher.Publish(status, 2000), 0);  // nothing changed

  status.counts.filesSeen = 6001;
  // The last write was at 1250, 760 ms earlier, so the count goes out at once.
  EXPECT_EQ(publisher.Publish(status, 2010), 1);  // written: the last write is old
  status.counts.filesSeen = 6002;
  // This count-only change comes just 10 ms after that write, so it waits.
  EXPECT_EQ(publisher.Publish(status, 2020), 0);  // held back...
  status.phase = EnginePhase::kAsking;
  EXPECT_EQ(publisher.Publish(status, 2030), 1);  // ...and out with the change of phase
  // The phase change carries the held count 6002 with it.
  EXPECT_EQ(filesSeen(), 6002u);

  status.phase = EnginePhase::kFingerprinting;
  EXPECT_EQ(publisher.Publish(status, 2040), 1);
  strcpy(status.title, "Next Track");
  EXPECT_EQ(publisher.Publish(status, 2050), 1);  // a new track at once
  status.phase = EnginePhase::kStopped;
  strcpy(status.reason, "stopped by you");
  // Stopping is written at once, together with its reason.
  EXPECT_EQ(publisher.Publish(status, 2060), 1);
  ASSERT_EQ(ReadEngineStatus(&read), 0);
  EXPECT_STREQ(read.reason, "stopped by you");
}

TEST_F(EngineStatusFile, AStatusIsStaleWhenItsEngineWentAwayMidRun) {
  EngineStatus status = Fingerprinting();
  // A running status is current only while the running engine's pid equals the status's pid; 0
  // means no engine runs.
  EXPECT_TRUE(IsCurrentEngineStatus(status, 4242));
  EXPECT_FALSE(IsCurrentEngineStatus(status, 0));
  EXPECT_FALSE(IsCurrentEngineStatus(status, 4243));  // another engine runs now
  for (EnginePhase final : {EnginePhase::kDone, EnginePhase::kStopped}) {
    status.phase = final;
    // Done and stopped statuses stay current with no engine, because a finished run needs no
    // living engine.
    EXPECT_TRUE(IsCurrentEngineStatus(status, 0));
  }
}

TEST_F(EngineStatusFile, TheRunningEngineIsTheProgramRegisteredUnderItsSignature) {
  // Only a registration under kEngineSignature counts; a process registered under another
  // signature gives 0.
  EXPECT_EQ(RunningEnginePid(), 0);
  ASSERT_EQ(platform::RegisterProcess(platform::FourCC("othr")), 0);
  EXPECT_EQ(RunningEnginePid(), 0);
  ASSERT_EQ(platform::RegisterProcess(kEngineSignature), 0);
  EXPECT_EQ(RunningEnginePid(), getpid());
  platform::UnregisterProcess();
  EXPECT_EQ(RunningEnginePid(), 0);
}

// harkwell-inspect status: the parsed status and whether its engine runs, for scripts.
TEST_F(EngineStatusFile, InspectStatusPrintsTheStatusWithWhetherItsEngineRuns) {
  // Runs the tool with stdout and stderr going to a file in the temporary home, waits up to 10
  // seconds, and returns its exit status.
  const auto inspect = [&](std::string* output) {
    harkwell_test::ChildProcess tool(HARKWELL_INSPECT, {"status"}, home_.root() + "/output");
    const int status = tool.Wait(10);
    *output = ReadFileText(home_.root() + "/output");
    // The child appends to this file, so it is removed to keep each run's output separate.
    unlink((home_.root() + "/output").c_str());
    return status;
  };
  std::string output;
  // With no status file the tool exits 1 and names the path it looked at.
  EXPECT_EQ(inspect(&output), 1);
  EXPECT_NE(output.find("harkwell-inspect: no engine status: " + Path()), std::string::npos)
      << output;

  EngineStatus status = Fingerprinting();
  status.pid = getpid();
  ASSERT_EQ(WriteEngineStatus(status), 0);
  std::string expected = kFingerprintingText;
  expected.replace(expected.find("4242"), 4, std::to_string(getpid()));
  // The expected output is the written text with this process's pid and a running key added before
  // the closing brace. The key is false because nothing is registered under the engine signature.
  expected.replace(expected.size() - 2, 2, ",\"running\":false}\n");
  EXPECT_EQ(inspect(&output), 0);
  EXPECT_EQ(output, expected);

  ASSERT_EQ(platform::RegisterProcess(kEngineSignature), 0);  // this process stands in
  EXPECT_EQ(inspect(&output), 0);
  platform::UnregisterProcess();
  // Once registered, the same status reports running as true.
  EXPECT_NE(output.find("\"running\":true}"), std::string::npos) << output;

  Put("{\"pid\":");  // cut short
  // A cut-short file also makes the tool exit 1.
  EXPECT_EQ(inspect(&output), 1);
}

}  // namespace
}  // namespace brek
