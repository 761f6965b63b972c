// The contract of record_store.h, held by every store: the same tests on SQLite and, when a
// server is at hand (store_fixture.h), on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "server/index/event_keys.h"
#include "tests/server/store_fixture.h"

namespace harkwell_server {
namespace {

// The callback that every UpgradeSchema call here receives, computing a checked record's index
// entries with AddIndexEntries.
const IndexEntriesOf kEntriesOf = [](const CheckedRecord& record,
                                     std::vector<IndexEntry>* entries) {
  AddIndexEntries(record, entries);
};

// Each test runs once for every store kind that StoreKinds gives, on a fresh TestDatabase built
// from that kind.
class RecordStoreContract : public testing::TestWithParam<std::string> {
 protected:
  // A store on the test's database, its schema made.
  std::unique_ptr<RecordStore> Ready() {
    std::unique_ptr<RecordStore> store = db_.Open();
    // A failed upgrade is reported, but the store is still handed back, so the test goes on and
    // fails at its own checks.
    EXPECT_EQ(store->UpgradeSchema(kEntriesOf), 0) << store->error();
    return store;
  }
  // Stores `uploads` in one batch: which were kept, or "failed".
  static std::string Store(RecordStore& store, const std::vector<const Upload*>& uploads,
                           Duplicates duplicates, const UploadSource& source = {}) {
    std::vector<NewUpload> rows;
    // Each Upload turns itself into the row StoreUploads takes, stamped with the source given, or
    // an empty one by default.
    for (const Upload* upload : uploads) rows.push_back(upload->row(source));
    std::vector<bool> kept;
    // On a failed batch kept is not read, so a failure reads as "failed" whatever the store put
    // there.
    if (store.StoreUploads(rows.data(), rows.size(), duplicates, &kept) != 0) return "failed";
    std::string text;
    // Five characters per upload in batch order, the trailing space included, so expected strings
    // such as "kept left " match exactly.
    for (bool k : kept) text += k ? "kept " : "left ";
    return text;
  }
  static std::vector<UploadListing> Listing(RecordStore& store) {
    std::vector<UploadListing> listing;
    const auto add = [&](const UploadListing& upload) {
      listing.push_back(upload);
      return 0;
    };
    EXPECT_EQ(store.ListUploads(add), 0) << store.error();
    return listing;
  }
  static std::vector<std::string> Titles(RecordStore& store) {
    std::vector<std::string> titles;
    // An upload without a title lists as "?".
    for (const UploadListing& upload : Listing(store)) titles.push_back(upload.title.value_or("?"));
    return titles;
  }
  static int64_t IndexRows(RecordStore& store) {
    // Stays -1 if counting fails, so the failure also shows in the compared value.
    int64_t rows = -1;
    EXPECT_EQ(store.CountIndexRows(&rows), 0) << store.error();
    return rows;
  }
  // The index refuses the row (key, frame): whatever stores it fails.
  void RefuseIndexRow(uint32_t key, int32_t frame) {
    // The key is written as a signed 32-bit number, so a key with its top bit set, such as
    // 0xFFFFFFF0, appears as -16 in the trigger's condition.
    const std::string when =
        "NEW.key = " + std::to_string(int32_t(key)) + " AND NEW.frame = " + std::to_string(frame);
    // PostgreSQL raises from a trigger function, while SQLite raises inline. Both carry the word
    // refused, which tests look for in error().
    if (db_.postgres()) {
      db_.Sql(
          "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
          " $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
          "CREATE TRIGGER refuse BEFORE INSERT ON event_keys FOR EACH ROW WHEN (" +
          when + ") EXECUTE FUNCTION refuse()");
    } else {
      db_.Sql("CREATE TRIGGER refuse BEFORE INSERT ON event_keys WHEN " + when +
              " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
  }

  // Built from the test's parameter, so each test starts on a database of its own.
  TestDatabase db_{GetParam()};
};

TEST_P(RecordStoreContract, MakesItsSchemaOnceAndRefusesANewerOne) {
  {
    std::unique_ptr<RecordStore> store = db_.Open();
    int version = -1;
    // A database no store has touched reads as version 0.
    ASSERT_EQ(store->ReadSchemaVersion(&version), 0) << store->error();
    EXPECT_EQ(version, 0);
    // Running the upgrade a second time must succeed and leave the version as it is.
    for (int time = 0; time < 2; ++time) {
      ASSERT_EQ(store->UpgradeSchema(kEntriesOf), 0) << store->error();
      ASSERT_EQ(store->ReadSchemaVersion(&version), 0);
      EXPECT_EQ(version, kSchemaVersion);
    }
  }
  const int newer = kSchemaVersion + 1;
  db_.Sql("UPDATE schema_version SET version = " + std::to_string(newer));
  std::unique_ptr<RecordStore> store = db_.Open();
  // A database newer than this code is refused with -1, the word newer in the error, and its
  // version left untouched.
  EXPECT_EQ(store->UpgradeSchema(kEntriesOf), -1);
  EXPECT_NE(store->error().find("newer"), std::string::npos) << store->error();
  int version = -1;
  ASSERT_EQ(store->ReadSchemaVersion(&version), 0);
  EXPECT_EQ(version, kSchemaVersion + 1);
}

// Pair rows of an upload: `count` keys from `first`, at frames 10, 13, 16, ...
std::vector<IndexEntry> PairRows(uint32_t first, int count) {
  std::vector<IndexEntry> pairs;
  // PairRows(1000, 5) gives keys 1000 to 1004 at frames 10, 13, 16, 19 and 22.
  for (int i = 0; i < count; ++i) pairs.push_back(IndexEntry{first + uint32_t(i), 10 + 3 * i});
  return pairs;
}

std::vector<Posting> LookUpPairs(RecordStore& store, const std::vector<uint32_t>& keys) {
  std::vector<Posting> postings;
  EXPECT_EQ(store.LookupPairKeys(keys, &postings), 0) << store.error();
  // Sorted by key, upload and frame, so checks do not depend on the order a store returns rows in.
  std::sort(postings.begin(), postings.end(), [](const Posting& x, const Posting& y) {
    return std::tie(x.key, x.upload, x.frame) < std::tie(y.key, y.upload, y.frame);
  });
  return postings;
}

TEST_P(RecordStoreContract, KeepsPeakPairsBesideTheirRecordInTheSameTransaction) {
  std::unique_ptr<RecordStore> store = Ready();
  Upload imported("00000000000000a1", "Imported", MakeEvents(10, 20, 12, 1));
  imported.pairs = PairRows(1000, 5);
  imported.pairs.push_back(IndexEntry{(1u << 21) - 1, 7});  // the largest key a pair has
  const Upload uploaded("00000000000000b2", "Uploaded", MakeEvents(10, 20, 12, 2));
  ASSERT_EQ(Store(*store, {&imported, &uploaded}, Duplicates::kSameTrack), "kept kept ")
      << store->error();
  // Only the pairs: the event index is as it was.
  EXPECT_EQ(IndexRows(*store), int64_t(imported.entries.size() + uploaded.entries.size()));

  // 1005 lies past the stored 1000 to 1004, so three postings come back: 1001 at frame 13, 1004 at
  // 22, and the largest key at 7.
  const std::vector<Posting> found = LookUpPairs(*store, {1001, 1004, 1005, (1u << 21) - 1});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].key, 1001u);
  EXPECT_EQ(found[0].frame, 13);
  EXPECT_EQ(found[1].key, 1004u);
  EXPECT_EQ(found[1].frame, 22);
  EXPECT_EQ(found[2].key, (1u << 21) - 1);
  EXPECT_EQ(found[2].frame, 7);
  std::vector<UploadEvents> owner;
  // The posting's upload id leads back to the record the pairs came with.
  ASSERT_EQ(store->LoadUploadEvents({found[0].upload}, &owner), 0);
  ASSERT_EQ(owner.size(), 1u);
  EXPECT_EQ(owner[0].title, "Imported");
  // Pair keys are looked up in the pair index alone.
  std::vector<Posting> events;
  ASSERT_EQ(store->LookupKeys({1001, 1004}, &events), 0);
  EXPECT_TRUE(events.empty());

  // A batch that fails leaves none of its pairs behind.
  Upload failing("00000000000000c3", "Failing", MakeEvents(8, 20, 12, 3));
  failing.pairs = PairRows(5000, 4);
  // The refused row is the last of failing's event entries. The pair rows stored with it must
  // vanish with the rolled-back batch.
  RefuseIndexRow(failing.entries.back().key, failing.entries.back().frame);
  EXPECT_EQ(Store(*store, {&failing}, Duplicates::kSameTrack), "failed");
  EXPECT_TRUE(LookUpPairs(*store, {5000, 5001, 5002, 5003}).empty());
}

TEST_P(RecordStoreContract, UpgradesADatabaseOfTheSchemaBeforePeakPairs) {
  const Upload old("00000000000000a1", "Old", MakeEvents(10, 20, 12, 1));
  {
    std::unique_ptr<RecordStore> store = Ready();
    ASSERT_EQ(Store(*store, {&old}, Duplicates::kSameTrack), "kept ") << store->error();
  }
  // What a server before the peak pairs made: the same tables but that one, at version 3.
  db_.Sql("DROP TABLE pair_keys");
  db_.Sql("DELETE FROM schema_version");
  // Deleting and then inserting leaves exactly one version row, whatever was there before.
  db_.Sql("INSERT INTO schema_version (version) VALUES (3)");
  std::unique_ptr<RecordStore> store = db_.Open();
  int version = -1;
  ASSERT_EQ(store->ReadSchemaVersion(&version), 0);
  EXPECT_EQ(version, 3);
  // The upgrade must add the pair table without touching existing uploads or index rows.
  ASSERT_EQ(store->UpgradeSchema(kEntriesOf), 0) << store->error();
  ASSERT_EQ(store->ReadSchemaVersion(&version), 0);
  EXPECT_EQ(version, kSchemaVersion);
  // Its uploads and index as they were, no pairs; new imports keep theirs.
  EXPECT_EQ(Titles(*store), (std::vector<std::string>{"Old"}));
  EXPECT_EQ(IndexRows(*store), int64_t(old.entries.size()));
  Upload imported("00000000000000b2", "Imported", MakeEvents(10, 20, 12, 2));
  imported.pairs = PairRows(77, 3);
  ASSERT_EQ(Store(*store, {&imported}, Duplicates::kSameTrack), "kept ") << store->error();
  EXPECT_EQ(LookUpPairs(*store, {77, 78, 79}).size(), 3u);
}

TEST_P(RecordStoreContract, StoresABatchWithItsIndexRowsOrNothing) {
  std::unique_ptr<RecordStore> store = Ready();
  const Upload a("00000000000000a1", "A", MakeEvents(10, 20, 12, 1));
  const Upload b("00000000000000b2", "B", MakeEvents(12, 20, 12, 2));
  ASSERT_EQ(Store(*store, {&a, &b}, Duplicates::kSameTrack), "kept kept ") << store->error();
  EXPECT_EQ(IndexRows(*store), int64_t(a.entries.size() + b.entries.size()));

  // The index refuses the last row of the batch's second upload: the whole batch is rolled
  // back.
  const Upload c("00000000000000c3", "C", MakeEvents(8, 20, 12, 3));
  const Upload d("00000000000000d4", "D", MakeEvents(9, 20, 12, 4));
  // d comes after c in the batch, so c's rows are written first and must be rolled back with d's.
  RefuseIndexRow(d.entries.back().key, d.entries.back().frame);
  EXPECT_EQ(Store(*store, {&c, &d}, Duplicates::kSameTrack), "failed");
  EXPECT_NE(store->error().find("refused"), std::string::npos) << store->error();
  EXPECT_EQ(Titles(*store), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(IndexRows(*store), int64_t(a.entries.size() + b.entries.size()));
  // The store goes on after a failed batch.
  EXPECT_EQ(Store(*store, {&c}, Duplicates::kSameTrack), "kept ") << store->error();

  // The counts for monitoring leave out the rolled-back batch. PostgreSQL's come from its
  // statistics, which a connection publishes a moment after it commits.
  const std::string wanted =
      "3 " + std::to_string(a.entries.size() + b.entries.size() + c.entries.size());
  std::string counted;
  // The first try runs at once. Later ones wait 100 ms each, for at most about 20 seconds, until
  // the counts show 3 uploads and the rows of a, b and c.
  for (int tries = 0; tries < 200 && counted != wanted; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t uploads = -1, rows = -1;
    ASSERT_EQ(store->CountStoredRows(&uploads, &rows), 0) << store->error();
    counted = std::to_string(uploads) + " " + std::to_string(rows);
  }
  EXPECT_EQ(counted, wanted);
}

TEST_P(RecordStoreContract, ReadsAKeyStoredTooOftenAsFarAsItsEarliestUploads) {
  // A track stored first, then a flood that repeats one of its keys beyond the cap: a lookup
  // reads the cap's worth of rows, the track's own among them, and every row of a key below it.
  std::unique_ptr<RecordStore> store = Ready();
  // hot is stored past the cap and warm exactly at it.
  const uint32_t hot = 0x02000001, warm = 0x02000002;
  Upload first("00000000000000a1", "Song A", MakeEvents(1));
  first.entries = {IndexEntry{hot, 7}, IndexEntry{hot, 90}};
  Upload flood("00000000000000a2", "Song B", MakeEvents(1));
  // Frames 0 to kMaxPostingsPerKey inclusive give the flood one hot row beyond the cap, plus
  // first's two. warm gets exactly kMaxPostingsPerKey rows.
  for (int32_t frame = 0; frame <= kMaxPostingsPerKey; ++frame) {
    flood.entries.push_back(IndexEntry{hot, frame});
    if (frame < kMaxPostingsPerKey) flood.entries.push_back(IndexEntry{warm, frame});
  }
  ASSERT_EQ(Store(*store, {&first}, Duplicates::kSameTrack), "kept ") << store->error();
  ASSERT_EQ(Store(*store, {&flood}, Duplicates::kSameTrack), "kept ") << store->error();
  std::vector<Posting> found;
  ASSERT_EQ(store->LookupKeys({hot, warm}, &found), 0) << store->error();
  const auto rowsOf = [&](uint32_t key) {
    return std::count_if(found.begin(), found.end(), [&](const Posting& p) { return p.key == key; });
  };
  // hot is cut to the cap, and warm, at the cap, comes back whole.
  EXPECT_EQ(rowsOf(hot), kMaxPostingsPerKey);
  EXPECT_EQ(rowsOf(warm), kMaxPostingsPerKey);
  std::vector<int32_t> firstFrames;
  // first was stored before flood, so its upload id is the smallest among the postings.
  const int64_t firstUpload =
      std::min_element(found.begin(), found.end(), [](const Posting& x, const Posting& y) {
        return x.upload < y.upload;
      })->upload;
  for (const Posting& p : found) {
    if (p.upload == firstUpload) firstFrames.push_back(p.frame);
  }
  std::sort(firstFrames.begin(), firstFrames.end());
  // Both of first's rows survive the cut, so the cap keeps the earliest uploads' rows.
  EXPECT_EQ(firstFrames, (std::vector<int32_t>{7, 90}));
}

TEST_P(RecordStoreContract, AnswersWhatTheProtocolAndIdentificationAsk) {
  std::unique_ptr<RecordStore> store = Ready();
  Upload a("00000000000000a1", "Song A", MakeEvents(10, 30, 7, 1));
  a.entries.push_back(IndexEntry{0xFFFFFFF0u, 99});  // a key of all 32 bits comes back whole
  ASSERT_EQ(Store(*store, {&a}, Duplicates::kSameTrack, UploadSource{"import", true}), "kept ")
      << store->error();

  std::vector<bool> wanted;
  // The answer has one entry per id asked, duplicates included. An unknown id is wanted, and one
  // already stored by a trusted source is not.
  ASSERT_EQ(store->WantTracks({"0000000000000099", "00000000000000a1", "00000000000000a1"},
                              UploadSource{"192.0.2.7"}, &wanted),
            0);
  EXPECT_EQ(wanted, (std::vector<bool>{true, false, false}));

  std::vector<Posting> postings;
  // 0x03ffffff has no rows, so only two postings come back.
  ASSERT_EQ(store->LookupKeys({a.entries[5].key, 0x03ffffff, 0xFFFFFFF0u}, &postings), 0)
      << store->error();
  std::sort(postings.begin(), postings.end(),
            [](const Posting& x, const Posting& y) { return x.key < y.key; });
  ASSERT_EQ(postings.size(), 2u);
  EXPECT_EQ(postings[0].key, a.entries[5].key);
  EXPECT_EQ(postings[0].frame, 30 + 7);  // entry 5 is the second event's (4 keys an event)
  EXPECT_EQ(postings[1].key, 0xFFFFFFF0u);
  EXPECT_EQ(postings[1].frame, 99);

  std::vector<UploadEvents> uploads;
  // Id 999 names no upload and is skipped, not reported as an error.
  ASSERT_EQ(store->LoadUploadEvents({postings[0].upload, 999}, &uploads), 0);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].trackId, "00000000000000a1");
  EXPECT_EQ(uploads[0].artist, "Band");
  EXPECT_EQ(uploads[0].title, "Song A");
  ASSERT_EQ(uploads[0].events.size(), 10u);
  EXPECT_EQ(uploads[0].events[9].startFrame, 30 + 9 * 7);

  const std::vector<UploadListing> listing = Listing(*store);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].trackId, "00000000000000a1");
  EXPECT_EQ(listing[0].album, "Album");
  EXPECT_EQ(listing[0].duration, "120.000");
  EXPECT_EQ(listing[0].eventCount, 10);
  EXPECT_EQ(listing[0].recordBytes, int64_t(a.bytes.size()));
  EXPECT_EQ(listing[0].received.size(), 24u) << listing[0].received;  // 2024-01-31T12:00:00.000Z
}

TEST_P(RecordStoreContract, GivesBackInfoThatIsNotTextByteForByte) {
  std::unique_ptr<RecordStore> store = Ready();
  const std::string title("Caf\xe9 \xff", 6);  // Latin-1, not UTF-8
  const std::string artist("Nul\0Band", 8);
  const Upload a("00000000000000a1", title, MakeEvents(10), artist);
  ASSERT_EQ(Store(*store, {&a}, Duplicates::kSameTrack), "kept ") << store->error();
  std::vector<UploadEvents> uploads;
  // Id 1 is the id the first upload in a new database receives.
  ASSERT_EQ(store->LoadUploadEvents({1}, &uploads), 0);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].title, title);
  EXPECT_EQ(uploads[0].artist, artist);
  // The listing must give back the same bytes as the events do.
  EXPECT_EQ(Titles(*store), std::vector<std::string>{title});
}

// kSameRecord leaves only an identical record, even one repeated within a batch. kSameTrack leaves
// any further record of a track already kept, as the batch other, more, first shows.
TEST_P(RecordStoreContract, KeepsEachUploadOnceAsTheRuleSays) {
  const Upload first("00000000000000a1", "Song", MakeEvents(10, 20, 12, 1));
  const Upload again("00000000000000a1", "Song", MakeEvents(10, 20, 12, 1));
  const Upload other("00000000000000a1", "Song", MakeEvents(10, 20, 12, 2));  // another file
  const Upload more("00000000000000a1", "Song", MakeEvents(10, 20, 12, 3));
  struct Case {
    Duplicates duplicates;
    std::vector<std::vector<const Upload*>> batches;
    std::vector<std::string> kept;
  } cases[] = {
      {Duplicates::kSameRecord,
       {{&first, &again}, {&again}, {&other, &more, &other}},
       {"kept left ", "left ", "kept kept left "}},
      {Duplicates::kSameTrack,
       {{&first, &again}, {&again}, {&other}},
       {"kept left ", "left ", "left "}},
      {Duplicates::kSameTrack, {{&other, &more, &first}}, {"kept left left "}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh database per case keeps one case's uploads from deciding another's.
    TestDatabase db(GetParam());
    std::unique_ptr<RecordStore> store = db.Open();
    ASSERT_EQ(store->UpgradeSchema(kEntriesOf), 0);
    int64_t rows = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      EXPECT_EQ(Store(*store, c.batches[b], c.duplicates), c.kept[b])
          << "case " << n << " batch " << b;
      for (size_t i = 0; i < c.batches[b].size(); ++i) {
        // Each word is five characters long, so substr(5 * i, 4) reads upload i's verdict; only
        // kept uploads add index rows.
        if (c.kept[b].substr(5 * i, 4) == "kept") rows += int64_t(c.batches[b][i]->entries.size());
      }
    }
    EXPECT_EQ(IndexRows(*store), rows) << "case " << n;
    ++n;
  }
}

TEST_P(RecordStoreContract, WantsATrackFromEachSourceUntilItIsConfirmed) {
  std::unique_ptr<RecordStore> store = Ready();
  const std::string id = "00000000000000a1";
  const Upload records[] = {{id, "Song", MakeEvents(10, 20, 12, 1)},
                            {id, "Song", MakeEvents(10, 20, 12, 2)},
                            {id, "Song", MakeEvents(10, 20, 12, 3)},
                            {id, "Song", MakeEvents(10, 20, 12, 4)}};
  // A source is a name, so a /64 prefix counts as one source like an address does.
  const UploadSource a{"192.0.2.1"}, b{"192.0.2.2"}, c{"2001:db8::/64"}, d{"192.0.2.4"};
  const UploadSource trusted{"import", true};
  const auto wanted = [&](const UploadSource& source) {
    std::vector<bool> want;
    EXPECT_EQ(store->WantTracks({id}, source, &want), 0) << store->error();
    // A single track id is asked, so one true means wanted.
    return want == std::vector<bool>{true} ? "wanted" : "not wanted";
  };
  const auto offer = [&](int record, const UploadSource& source) {
    return Store(*store, {&records[record]}, Duplicates::kSameTrack, source);
  };
  // One record a source, a few in all, while no two sources agree.
  EXPECT_EQ(offer(0, a), "kept ");
  EXPECT_STREQ(wanted(a), "not wanted");
  EXPECT_STREQ(wanted(b), "wanted");
  EXPECT_EQ(offer(1, b), "kept ");
  // b already gave a record, so its second one is left.
  EXPECT_EQ(offer(2, b), "left ");
  EXPECT_EQ(offer(2, c), "kept ");
  // c's record was the third kept, so the track has reached the limit this test is written for.
  static_assert(kMaxRecordsPerTrack == 3);
  EXPECT_STREQ(wanted(d), "not wanted");
  // An untrusted source is refused once three records are stored, while the trusted source below
  // is still wanted.
  EXPECT_EQ(offer(3, d), "left ");
  EXPECT_STREQ(wanted(trusted), "wanted");

  bool confirmed = true;
  std::vector<TrackUpload> uploads;
  // A limit of 2 gives the two earliest of the three stored uploads, in order of storing.
  ASSERT_EQ(store->LoadTrackUploads(id, 2, &confirmed, &uploads), 0) << store->error();
  EXPECT_FALSE(confirmed);
  ASSERT_EQ(uploads.size(), 2u);  // the earliest
  uploads.clear();
  ASSERT_EQ(store->LoadTrackUploads(id, 10, &confirmed, &uploads), 0) << store->error();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].source, a.name);
  EXPECT_EQ(uploads[1].source, b.name);
  EXPECT_EQ(uploads[2].source, c.name);
  EXPECT_FALSE(uploads[1].confirmed);
  EXPECT_EQ(uploads[1].events.size(), 10u);
  EXPECT_EQ(uploads[1].events[3].startFrame, records[1].record.events[3].startFrame);
  const std::vector<int64_t> ids = {uploads[0].upload, uploads[1].upload, uploads[2].upload};

  // Two sources agreed on b's record: the track is confirmed, and wanted from no one.
  ASSERT_EQ(store->ConfirmUploads({ids[1]}), 0) << store->error();
  for (const UploadSource* source : {&a, &d, &trusted}) {
    EXPECT_STREQ(wanted(*source), "not wanted") << source->name;
  }
  EXPECT_EQ(offer(3, trusted), "left ");
  uploads.clear();
  ASSERT_EQ(store->LoadTrackUploads(id, 10, &confirmed, &uploads), 0) << store->error();
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(uploads.empty());
  std::vector<UploadEvents> events;
  ASSERT_EQ(store->LoadUploadEvents(ids, &events), 0) << store->error();
  std::sort(events.begin(), events.end(),
            [](const UploadEvents& x, const UploadEvents& y) { return x.upload < y.upload; });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ((std::vector<bool>{events[0].confirmed, events[1].confirmed, events[2].confirmed}),
            (std::vector<bool>{false, true, false}));
  std::string listed;
  for (const UploadListing& upload : Listing(*store)) {
    // Each upload lists its source, followed by + when confirmed or - when not.
    listed += upload.source + (upload.confirmed ? "+ " : "- ");
  }
  EXPECT_EQ(listed, "192.0.2.1- 192.0.2.2+ 2001:db8::/64- ");
}

TEST_P(RecordStoreContract, ATrustedSourceConfirmsByItselfAndOneBatchCountsAsOneAfterAnother) {
  std::unique_ptr<RecordStore> store = Ready();
  const Upload imported("00000000000000b1", "Own", MakeEvents(10, 20, 12, 1));
  const Upload again("00000000000000b1", "Own", MakeEvents(10, 20, 12, 2));
  // The trusted source's second record is left because that source already gave one. Its first
  // record alone confirms the track, so an untrusted source is not asked.
  EXPECT_EQ(Store(*store, {&imported, &again}, Duplicates::kSameTrack,
                  UploadSource{"127.0.0.1", true}),
            "kept left ");
  std::vector<bool> want;
  ASSERT_EQ(store->WantTracks({"00000000000000b1"}, UploadSource{"192.0.2.1"}, &want), 0);
  EXPECT_EQ(want, std::vector<bool>{false});

  // Several sources' uploads of one new track in one batch: each sees those before it.
  std::vector<std::unique_ptr<Upload>> uploads;
  std::vector<NewUpload> rows;
  const char* sources[] = {"192.0.2.1", "192.0.2.2", "192.0.2.1", "192.0.2.3", "192.0.2.4"};
  for (unsigned n = 0; n < 5; ++n) {
    uploads.push_back(
        std::make_unique<Upload>("00000000000000c1", "New", MakeEvents(10, 20, 12, 10 + n)));
    rows.push_back(uploads.back()->row(UploadSource{sources[n]}));
  }
  std::vector<bool> kept;
  ASSERT_EQ(store->StoreUploads(rows.data(), rows.size(), Duplicates::kSameTrack, &kept), 0)
      << store->error();
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false, true, false}));

  // The same record again: left, unless a trusted source sends what an untrusted one did.
  const NewUpload first = uploads[0]->row(UploadSource{"192.0.2.9"});
  // A record already stored is left when a new untrusted source sends it again.
  ASSERT_EQ(store->StoreUploads(&first, 1, Duplicates::kSameRecord, &kept), 0);
  EXPECT_EQ(kept, std::vector<bool>{false});
  const NewUpload own = uploads[0]->row(UploadSource{"import", true});
  // A trusted source sending a record an untrusted one sent is kept once. Its repeat is left, and
  // the track is then confirmed, so not wanted.
  ASSERT_EQ(store->StoreUploads(&own, 1, Duplicates::kSameRecord, &kept), 0);
  EXPECT_EQ(kept, std::vector<bool>{true});
  ASSERT_EQ(store->StoreUploads(&own, 1, Duplicates::kSameRecord, &kept), 0);
  EXPECT_EQ(kept, std::vector<bool>{false});
  ASSERT_EQ(store->WantTracks({"00000000000000c1"}, UploadSource{"import", true}, &want), 0);
  EXPECT_EQ(want, std::vector<bool>{false});
}

TEST_P(RecordStoreContract, UpgradesAVersion2DatabaseCountingItsUploadsConfirmed) {
  {
    std::unique_ptr<RecordStore> store = Ready();
    const Upload a("00000000000000a1", "Song", MakeEvents(10, 20, 12, 1));
    ASSERT_EQ(Store(*store, {&a}, Duplicates::kSameTrack, UploadSource{"192.0.2.1"}), "kept ");
  }
  // The database as version 2 left it: the uploads without their sources, no pair index.
  db_.Sql(
      "ALTER TABLE uploads DROP COLUMN source; ALTER TABLE uploads DROP COLUMN confirmed;"
      " DROP TABLE pair_keys; UPDATE schema_version SET version = 2");
  std::unique_ptr<RecordStore> store = db_.Open();
  int version = -1;
  ASSERT_EQ(store->ReadSchemaVersion(&version), 0) << store->error();
  ASSERT_EQ(version, 2);
  // Upgrading twice proves the step that adds those columns can run again harmlessly.
  for (int time = 0; time < 2; ++time) {
    ASSERT_EQ(store->UpgradeSchema(kEntriesOf), 0) << store->error();
    ASSERT_EQ(store->ReadSchemaVersion(&version), 0);
    EXPECT_EQ(version, kSchemaVersion);
  }
  // The upgrade keeps a single version row.
  EXPECT_EQ(db_.Sql("SELECT count(*) FROM schema_version"), "1");
  const std::vector<UploadListing> listing = Listing(*store);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].source, "");
  // Uploads from before sources existed count as confirmed with an empty source, so their tracks
  // are wanted from no one.
  EXPECT_TRUE(listing[0].confirmed);
  std::vector<bool> want;
  ASSERT_EQ(store->WantTracks({"00000000000000a1"}, UploadSource{"192.0.2.2"}, &want), 0);
  EXPECT_EQ(want, std::vector<bool>{false});
  const Upload b("00000000000000b2", "Other", MakeEvents(10, 20, 12, 2));
  EXPECT_EQ(Store(*store, {&b}, Duplicates::kSameTrack, UploadSource{"192.0.2.2"}), "kept ");
  // The new upload lists after the old one, with its source and unconfirmed.
  EXPECT_EQ(Listing(*store)[1].source, "192.0.2.2");
  EXPECT_FALSE(Listing(*store)[1].confirmed);
}

TEST_P(RecordStoreContract, StoresRacingOnOneDatabaseKeepEachTrackOnce) {
  // The schema is made once here, before the threads open their own stores on the same database.
  Ready();
  // Two servers get uploads of the same tracks, each its own file of it, in opposite orders.
  constexpr int kTracks = 40;
  std::vector<std::unique_ptr<Upload>> uploads[2];
  for (int side = 0; side < 2; ++side) {
    for (int t = 0; t < kTracks; ++t) {
      char id[17];
      // Sixteen hex digits, with the array's seventeenth byte for the terminator.
      snprintf(id, sizeof id, "%016x", 0x1000 + t);
      uploads[side].push_back(std::make_unique<Upload>(
          id, "Track " + std::to_string(t), MakeEvents(20, 20, 12, unsigned(1 + t + 100 * side))));
    }
  }
  // Reversed, so the two sides meet on the same tracks from opposite ends.
  std::reverse(uploads[1].begin(), uploads[1].end());
  std::string results[2];
  std::vector<std::thread> servers;
  for (int side = 0; side < 2; ++side) {
    servers.emplace_back([&, side] {
      std::unique_ptr<RecordStore> store = db_.Open();
      for (int from = 0; from < kTracks; from += 8) {
        std::vector<const Upload*> batch;
        for (int t = from; t < from + 8; ++t) batch.push_back(uploads[side][size_t(t)].get());
        // Batches of eight. Any failure, such as a conflict between the racing stores, is
        // collected and makes the test fail.
        if (Store(*store, batch, Duplicates::kSameTrack) == "failed") {
          results[side] += store->error() + "\n";
        }
      }
    });
  }
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(results[0] + results[1], "");
  std::unique_ptr<RecordStore> store = db_.Open();
  std::vector<std::string> titles = Titles(*store);
  std::sort(titles.begin(), titles.end());
  // After sorting, std::unique returns the end only when no title repeats.
  EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end());
  EXPECT_EQ(titles.size(), size_t(kTracks));
  // One kept upload per track, each with 20 events and kKeyFamilies index rows per event.
  EXPECT_EQ(IndexRows(*store), int64_t(kTracks * 20 * kKeyFamilies));
}

// KindName turns each store kind into the name of its test instance.
INSTANTIATE_TEST_SUITE_P(Stores, RecordStoreContract, testing::ValuesIn(StoreKinds()), KindName);

}  // namespace
}  // namespace harkwell_server
