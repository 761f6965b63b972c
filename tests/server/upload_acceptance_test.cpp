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
    ASSERT_EQ(sqlite_.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
  }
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
  size_t Uploads() {
    size_t n = 0;
    EXPECT_EQ(sqlite_.ListUploads([&](const UploadListing&) {
                ++n;
                return 0;
              }),
              0);
    return n;
  }

  TempDatabase db_;
  SqliteRecordStore sqlite_{db_.path()};
  FaultInjectingStore store_{sqlite_};
};

TEST_F(UploadAcceptance, StoresTheRecordWithFourIndexRowsPerEvent) {
  std::string problem;
  ASSERT_EQ(Accept(RecordBytes(TrackIdHex("Band", "Song"), "Band", "Song", MakeEvents(25)), &problem), 0)
      << problem;
  EXPECT_EQ(Uploads(), 1u);
  EXPECT_EQ(IndexRows(), 4 * 25);
}

TEST_F(UploadAcceptance, ARefusedUploadLeavesNothing) {
  std::string problem;
  const std::string good = RecordBytes(TrackIdHex("Band", "Song"), "Band", "Song", MakeEvents(25));
  store_.FailNext(StoreOperation::kStoreUploads);
  EXPECT_EQ(Accept(good, &problem), -1);
  EXPECT_EQ(problem, "not stored: injected failure of StoreUploads");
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
  EXPECT_EQ(Accept(RecordBytes(genuineId, "Band", "Junk", MakeEvents(25, 20, 12, 9)), &problem),
            -1);
  EXPECT_EQ(Uploads(), 0u);
  std::vector<bool> wanted;
  ASSERT_EQ(sqlite_.WantTracks({genuineId}, UploadSource{"198.51.100.4"}, &wanted), 0);
  EXPECT_TRUE(wanted[0]);  // so policy "new" still wants it
  ASSERT_EQ(Accept(RecordBytes(genuineId, "Band", "Song", MakeEvents(25)), &problem), 0) << problem;
  EXPECT_EQ(Uploads(), 1u);
}

}  // namespace
}  // namespace harkwell_server
