/*
 * Drives AcceptUpload end to end against a real SQLite store in a temporary folder, reached
 * through a FaultInjectingStore so that a test can make one chosen store operation fail. Records
 * are built with the shared fixture, so each case sets its own track ID, artist, title and events.
 * The tests then check what the store holds afterwards: how many uploads and index rows, and each
 * upload's source and whether it was confirmed. SetUp upgrades the schema before any upload,
 * because the index rows are written into the tables it makes.
 */
#include "server/protocol/upload_acceptance.h"

#include <gtest/gtest.h>

#include "server/index/event_keys.h"
#include "server/store/fault_injecting_store.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {
namespace {

class UploadAcceptance : public testing::Test {
 protected:
  void SetUp() override {
    // The index rows come from the real key design, so the row counts the tests expect follow from
    // AddIndexEntries.
    ASSERT_EQ(sqlite_.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
  }
  // Uploads go through store_, the fault-injecting wrapper, while the helpers below read sqlite_
  // directly, so an injected fault never reaches the reads a test checks; the prepared upload is
  // thrown away and only the status and problem text count.
  int Accept(const std::string& bytes, std::string* problem,
             const UploadSource& source = UploadSource{"192.0.2.7"}) {
    PreparedUpload upload;
    return AcceptUpload(store_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                        source, &upload, problem);
  }
  int64_t IndexRows() {
    int64_t rows = -1;
    EXPECT_EQ(sqlite_.CountIndexRows(&rows), 0);
    return rows;
  }
  // Each stored upload's source, "+" when confirmed.
  std::string Sources() {
    std::string sources;
    EXPECT_EQ(sqlite_.ListUploads([&](const UploadListing& upload) {
                // Sources come in listing order, each followed by a space, so three uploads with
                // the last two confirmed read "a b+ c+ ".
                sources += upload.source + (upload.confirmed ? "+ " : " ");
                return 0;
              }),
              0);
    return sources;
  }
  size_t Uploads() {
    size_t n = 0;
    EXPECT_EQ(sqlite_.ListUploads([&](const UploadListing&) {
                ++n;
                return 0;
              }),
              0);
    return n;
  }

  // The order matters because members are built in declaration order: the folder exists before
  // sqlite_ opens its path, and sqlite_ exists before store_ wraps it.
  TempDatabase db_;
  SqliteRecordStore sqlite_{db_.path()};
  FaultInjectingStore store_{sqlite_};
};

TEST_F(UploadAcceptance, StoresTheRecordWithFourIndexRowsPerEvent) {
  std::string problem;
  ASSERT_EQ(Accept(RecordBytes(TrackIdHex("Band", "Song"), "Band", "Song", MakeEvents(25)), &problem), 0)
      << problem;
  EXPECT_EQ(Uploads(), 1u);
  // 25 events give 4 × 25 = 100 rows.
  EXPECT_EQ(IndexRows(), 4 * 25);
}

TEST_F(UploadAcceptance, ARefusedUploadLeavesNothing) {
  std::string problem;
  const std::string good = RecordBytes(TrackIdHex("Band", "Song"), "Band", "Song", MakeEvents(25));
  // Only the next StoreUploads fails, as the last accept of the same bytes below shows.
  store_.FailNext(StoreOperation::kStoreUploads);
  EXPECT_EQ(Accept(good, &problem), -1);
  EXPECT_EQ(problem, "not stored: injected failure of StoreUploads");
  // Dropping the record's last byte makes it fail the check before the store is reached.
  EXPECT_EQ(Accept(good.substr(0, good.size() - 1), &problem), -1);
  EXPECT_EQ(problem.rfind("malformed record: ", 0), 0u) << problem;
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_EQ(IndexRows(), 0);
  // The store works again once the fault is over.
  EXPECT_EQ(Accept(good, &problem), 0) << problem;
  EXPECT_EQ(IndexRows(), 4 * 25);
}

TEST_F(UploadAcceptance, RefusesARecordWhoseTrackIdIsNotItsArtistAndTitles) {
  const std::string song = TrackIdHex("Band", "Song");
  // The engine's normalisation: case, accents, punctuation and a leading noise word do not
  // change the ID; the artist's "(qualifier)" moves to the front unless blanks followed it in
  // the tag, which the record no longer shows.
  ASSERT_EQ(TrackIdHex("The Band", "  song!"), song);
  // Both forms are accepted for the record's artist "Band (The)", as the cases below show.
  const std::string band = TrackIdHex("Band (The)", "Song");
  const std::string bandUnmoved = TrackIdHex("Band (The) ", "Song");
  ASSERT_NE(band, bandUnmoved);
  const struct {
    std::string id, artist, title;
    bool accepted;
  } cases[] = {
      {song, "Band", "Song", true},
      {song, "BAND", "Song", true},
      {band, "Band (The)", "Song", true},
      {bandUnmoved, "Band (The)", "Song", true},
      {song, "Band", "Another song", false},       // squatting another track's ID
      {song, "Another band", "Song", false},
      {TrackIdHex("Band", "Other"), "Band", "Song", false},
      {bandUnmoved, "Band (Thee)", "Song", false},
      {TrackIdHex("", "Song"), "", "Song", true},  // no artist line hashes the empty text
      {TrackIdHex("Band", std::string(255, 'x')), "Band", std::string(255, 'x'), true},
      {TrackIdHex("Band", std::string(256, 'x')), "Band", std::string(256, 'x'), false},
      {TrackIdHex("Band", "So"), "Band", std::string("So\0ng", 5), false},
  };
  // A refused case must fail on its track ID and not on some other check; a 256-character title is
  // refused where 255 is accepted, and a title with an embedded NUL does not match the ID of its
  // text before the NUL.
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(Accept(RecordBytes(c.id, c.artist, c.title, MakeEvents(25)), &problem), c.accepted ? 0 : -1) << c.artist << " / " << c.title << ": " << problem;
    if (!c.accepted) {
      EXPECT_EQ(problem.rfind("malformed record: track ID ", 0), 0u) << problem;
    }
  }
}

TEST_F(UploadAcceptance, ASquattersRecordLeavesTheTrackToTheGenuineOne) {
  std::string problem;
  const std::string genuineId = TrackIdHex("Band", "Song");
  // The title "Junk" does not match the ID made from "Band" and "Song", so the record is refused.
  EXPECT_EQ(Accept(RecordBytes(genuineId, "Band", "Junk", MakeEvents(25, 20, 12, 9)), &problem),
            -1);
  EXPECT_EQ(Uploads(), 0u);
  std::vector<bool> wanted;
  ASSERT_EQ(sqlite_.WantTracks({genuineId}, UploadSource{"198.51.100.4"}, &wanted), 0);
  EXPECT_TRUE(wanted[0]);  // so policy "new" still wants it
  ASSERT_EQ(Accept(RecordBytes(genuineId, "Band", "Song", MakeEvents(25)), &problem), 0) << problem;
  EXPECT_EQ(Uploads(), 1u);
}

TEST_F(UploadAcceptance, AJunkRecordFirstDecidesNothingAndTwoSourcesThatAgreeConfirm) {
  const std::string id = TrackIdHex("Band", "Song");
  // Seeds 7 and 1 give different codewords, so junk and genuine disagree; reanalysed keeps
  // genuine's codewords but drops its first 10 events and starts each one 2 frames later, and it
  // still agrees with genuine.
  const std::string junk = RecordBytes(id, "Band", "Song", MakeEvents(300, 20, 12, 7));
  const std::string genuine = RecordBytes(id, "Band", "Song", MakeEvents(300, 20, 12, 1));
  std::vector<RecordEvent> shifted = MakeEvents(300, 20, 12, 1);  // another engine's analysis
  shifted.erase(shifted.begin(), shifted.begin() + 10);
  for (RecordEvent& event : shifted) event.startFrame += 2;
  const std::string reanalysed = RecordBytes(id, "Band", "Song", shifted);
  const auto wanted = [&](const char* source) -> bool {
    std::vector<bool> want;
    EXPECT_EQ(sqlite_.WantTracks({id}, UploadSource{source}, &want), 0);
    return want[0];
  };
  std::string problem;
  ASSERT_EQ(Accept(junk, &problem, UploadSource{"192.0.2.66"}), 0) << problem;
  EXPECT_TRUE(wanted("198.51.100.4"));
  ASSERT_EQ(Accept(genuine, &problem, UploadSource{"198.51.100.4"}), 0) << problem;
  // With two records that disagree, neither is confirmed, and the track is still wanted from a
  // third source.
  EXPECT_EQ(Sources(), "192.0.2.66 198.51.100.4 ");  // they do not agree
  EXPECT_TRUE(wanted("203.0.113.8"));
  ASSERT_EQ(Accept(reanalysed, &problem, UploadSource{"203.0.113.8"}), 0) << problem;
  EXPECT_EQ(Sources(), "192.0.2.66 198.51.100.4+ 203.0.113.8+ ");
  // Once the track is confirmed, no further source is asked for it.
  EXPECT_FALSE(wanted("2001:db8::/64"));
  // The same record from a third source, not stored again, confirms what it agrees with.
  const std::string other = TrackIdHex("Band", "Other");
  const std::string first = RecordBytes(other, "Band", "Other", MakeEvents(300, 20, 12, 2));
  ASSERT_EQ(Accept(first, &problem, UploadSource{"192.0.2.66"}), 0) << problem;
  ASSERT_EQ(Accept(first, &problem, UploadSource{"192.0.2.67"}), 0) << problem;
  // The second accept of first adds no row: the four uploads are junk, genuine, reanalysed and
  // first, and first is now confirmed.
  EXPECT_EQ(Uploads(), 4u);
  EXPECT_EQ(Sources(), "192.0.2.66 198.51.100.4+ 203.0.113.8+ 192.0.2.66+ ");
  // A trusted source's record is confirmed as it is stored; a store that cannot confirm says so.
  const std::string own = RecordBytes(TrackIdHex("Band", "Own"), "Band", "Own", MakeEvents(50));
  ASSERT_EQ(Accept(own, &problem, UploadSource{"import", true}), 0) << problem;
  // Only the text from the last "import" on, which is the entry of the record just stored.
  EXPECT_EQ(Sources().substr(Sources().rfind("import")), "import+ ");
  // Confirming reads the track's uploads, so when that read fails, the accept returns -1.
  store_.FailNext(StoreOperation::kLoadTrackUploads);
  EXPECT_EQ(Accept(RecordBytes(TrackIdHex("Band", "New"), "Band", "New", MakeEvents(50)),
                   &problem),
            -1);
  EXPECT_EQ(problem, "cannot confirm: injected failure of LoadTrackUploads");
}

}  // namespace
}  // namespace harkwell_server
