/*
 * Tests reading track metadata: collapsing whitespace, cleaning the text fields, choosing between
 * tag readers, failing on untagged or unopenable input, and the names of tag kinds. Tag bytes are
 * built in memory by helpers and read with ReadTagsFrom. The file-based ReadTrackMetadata is
 * checked against missing paths and against files that are not regular, each in a child process.
 */
#include "library/track_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/library/tag_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace brek::zomelo {
namespace {

using namespace harkwell_test;

// Each run of spaces, tabs or control characters (DEL included) becomes one space, and both ends
// are trimmed, so an all-blank string ends up empty.
TEST(TrackMetadata, CollapseWhitespace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Hello \t World\r\n", "Hello World"},
      {" \t\r\n\x7F ", ""},
      {"", ""},
      {"a\x01\x1F" "b", "a b"},
      {"\xC3\xA9\xA0\xFF x", "\xC3\xA9\xA0\xFF x"},  // bytes from 0x80 up are not blanks
  };
  for (const auto& c : cases) {
    // Every case fits in 64 bytes, so strcpy cannot overrun the buffer.
    char text[64];
    strcpy(text, c.in.c_str());
    CollapseWhitespace(text);
    EXPECT_EQ(std::string(text), c.out) << c.in;
  }
}

// Only the text fields are collapsed and trimmed. The CDDB id string keeps its spacing, and the
// numbers pass through unchanged.
TEST(TrackMetadata, CleanLeavesCddbAndNumbersAlone) {
  TrackMetadata r{};
  strcpy(r.title, "  A  B ");
  strcpy(r.genre, "\tRock\n");
  strcpy(r.cddbIds, "  1  2 ");
  r.year = 1999;
  r.trackNumber = 3;
  r.trackCount = 9;
  CleanTrackMetadata(r);
  EXPECT_STREQ(r.title, "A B");
  EXPECT_STREQ(r.genre, "Rock");
  EXPECT_STREQ(r.cddbIds, "  1  2 ");
  EXPECT_EQ(r.year, 1999u);
  EXPECT_EQ(r.trackNumber, 3u);
  EXPECT_EQ(r.trackCount, 9u);
}

// Artist and album stay empty even though the ID3v1 trailer has them: the first reader's result is
// used alone, with nothing merged in from later tags.
TEST(TrackMetadata, TheFirstReaderThatKnowsTheFileDecidesEverything) {
  Bytes file = Id3v23(Frame23("TIT2", Latin1Text("Only title"))) + Bytes(100, '\xFF') +
               Id3v1("v1 title", "v1 artist", "v1 album", "2000", "", 17);
  TrackMetadata r{};
  ASSERT_EQ(ReadTagsFrom(file, r), 0);
  EXPECT_EQ(r.kind, kTagId3v23);
  EXPECT_STREQ(r.title, "Only title");
  EXPECT_STREQ(r.artist, "");
  EXPECT_STREQ(r.album, "");
  // A tag the ID3v2 readers refuse leaves the trailer to describe the file.
  file[3] = 4;
  ASSERT_EQ(ReadTagsFrom(file, r), 0);
  EXPECT_EQ(r.kind, kTagId3v1);
  EXPECT_STREQ(r.artist, "v1 artist");
}

TEST(TrackMetadata, NoTagFailsWithKindNone) {
  for (const Bytes& bytes : {Bytes(), Bytes(1000, 'x')}) {
    TrackMetadata r;
    // Filling the record with 0x55 shows that a failed read still sets kind to none and clears the
    // title.
    memset(&r, 0x55, sizeof r);
    EXPECT_NE(ReadTagsFrom(bytes, r), 0);
    EXPECT_EQ(r.kind, kTagNone);
    EXPECT_STREQ(r.title, "");
  }
}

TEST(TrackMetadata, AFileThatCannotBeOpenedLeavesTheRecordUntouched) {
  TrackMetadata r{};
  strcpy(r.title, "kept");
  // A file that cannot be opened returns -1 before anything is written to the record.
  EXPECT_EQ(ReadTrackMetadata("/no/such/file.mp3", r), -1);
  EXPECT_STREQ(r.title, "kept");
}

// The walk hands over whatever is named like a track. A FIFO without a writer would block an
// ordinary open forever, and a device would be read without end.
TEST(TrackMetadata, WhatIsNotARegularFileIsPassedOverAtOnce) {
  harkwell_test::TempHome home;
  const std::string fifo = home.root() + "/fifo.mp3", folder = home.root() + "/folder.m4a";
  const std::string device = home.root() + "/device.aiff";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  for (const std::string& path : {fifo, folder, device}) {
    // Each path is read in a child process with a 10-second wait, so a read that blocks fails only
    // its own case instead of hanging the run.
    harkwell_test::ChildProcess child([&] {
      TrackMetadata r{};
      strcpy(r.title, "kept");
      return ReadTrackMetadata(path.c_str(), r) == -1 && strcmp(r.title, "kept") == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(10), 0) << path;
  }
}

TEST(TrackMetadata, TagKindNames) {
  EXPECT_STREQ(TagKindName(kTagNone), "none");
  // MP4 tags are named "QT".
  EXPECT_STREQ(TagKindName(kTagMp4), "QT");
  EXPECT_STREQ(TagKindName(kTagId3v23), "ID3v2.3");
  EXPECT_STREQ(TagKindName(kTagId3v22), "ID3v2.2");
  EXPECT_STREQ(TagKindName(kTagId3v1), "ID3v1");
}

}  // namespace
}  // namespace brek::zomelo
