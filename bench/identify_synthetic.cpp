// Grows a harkwell-server database by synthetic tracks for the identification scale run:
//
//   identify_synthetic DB TRACKS SEED
//
// Each track's length is that of a random stored track, its events follow one another by the
// stored records' start-frame gaps, and each block's codeword is drawn, independently, by the
// stored records' frequencies of that block. The records are whole HWS records and their index
// rows are the server's own (server/index/event_keys.h); the rows are sorted and written in key
// order, one key family at a time, which SQLite takes far faster than the random order of
// uploads.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/index/event_keys.h"
#include "server/record_check.h"
#include "wire/record_format.h"

namespace {

using namespace harkwell_server;
using brek::zomelo::kCodewordsPerEvent;

// Gathered once by ReadStatistics and only read afterwards by MakeTrack. blockWeights[b][c] counts
// how often codeword c appeared in block b across all checked records, and these counts serve
// directly as discrete_distribution weights, so a codeword never seen is never drawn.
struct CorpusStatistics {
  std::vector<double> blockWeights[kCodewordsPerEvent];  // 256 each
  std::vector<int> gaps;                                  // start-frame deltas
  std::vector<double> seconds;                            // track lengths
};

int Fail(sqlite3* db, const char* what) {
  fprintf(stderr, "identify_synthetic: %s: %s\n", what, sqlite3_errmsg(db));
  return 1;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns 0, or 1 as an exit status. Each block's weights are reset to 256 zeros first so every
// 8-bit codeword can index them. A row that CheckRecord rejects is skipped silently and adds
// neither events nor a length.
int ReadStatistics(sqlite3* db, CorpusStatistics* stats) {
  for (auto& weights : stats->blockWeights) weights.assign(256, 0.0);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT record FROM uploads", -1, &s, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot read the stored records");
  }
  CheckedRecord record;
  std::string problem;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
    if (CheckRecord(bytes, size_t(sqlite3_column_bytes(s, 0)), &record, &problem) != 0) continue;
    // previous starts at 0, so each record's first gap is its first event's own start frame. That
    // is the same delta scheme RecordBytes writes, and MakeTrack can draw it as a first position
    // too.
    int previous = 0;
    for (const RecordEvent& event : record.events) {
      for (int b = 0; b < kCodewordsPerEvent; ++b) stats->blockWeights[b][event.codewords[b]] += 1;
      stats->gaps.push_back(event.startFrame - previous);
      previous = event.startFrame;
    }
    // A Duration that atof cannot read counts as 0 seconds.
    stats->seconds.push_back(atof(record.info["Duration"].c_str()));
  }
  sqlite3_finalize(s);
  // Every checked record adds one length, so an empty list means no record passed. MakeTrack
  // relies on this list being non-empty for its size() - 1 bound.
  if (stats->seconds.empty()) {
    fprintf(stderr, "identify_synthetic: the database holds no records to learn from\n");
    return 1;
  }
  return 0;
}

// Track `n`'s events and length, the same on every call.
struct SyntheticTrack {
  double seconds;
  std::vector<RecordEvent> events;
};
// The generator is seeded only from seed and n, for example seed 7 and n 3 give 7 × 1000003 + 3 =
// 7000024. main therefore regenerates the same track in every key-family pass instead of keeping
// all tracks in memory. The order of draws must stay fixed: length first, then a gap, then the
// codewords of each event.
SyntheticTrack MakeTrack(const CorpusStatistics& stats, uint64_t seed, uint64_t n) {
  std::mt19937_64 random(seed * 1000003 + n);
  std::uniform_int_distribution<size_t> pickLength(0, stats.seconds.size() - 1);
  std::uniform_int_distribution<size_t> pickGap(0, stats.gaps.size() - 1);
  std::discrete_distribution<int> codeword[kCodewordsPerEvent] = {
      {stats.blockWeights[0].begin(), stats.blockWeights[0].end()},
      {stats.blockWeights[1].begin(), stats.blockWeights[1].end()},
      {stats.blockWeights[2].begin(), stats.blockWeights[2].end()},
      {stats.blockWeights[3].begin(), stats.blockWeights[3].end()}};
  SyntheticTrack track;
  track.seconds = stats.seconds[pickLength(random)];
  // Events may start only strictly before lastFrame. When the first drawn gap is not below it, the
  // track has no events at all.
  const int lastFrame = int(track.seconds * brek::zomelo::kFramesPerSecond) - 104;
  for (int frame = stats.gaps[pickGap(random)]; frame < lastFrame;
       frame += std::max(1, stats.gaps[pickGap(random)])) {
    RecordEvent event{frame, {}};
    for (int b = 0; b < kCodewordsPerEvent; ++b) event.codewords[b] = uint8_t(codeword[b](random));
    track.events.push_back(event);
  }
  return track;
}

// The record is laid out as the 8-byte track ID, tab-separated info lines ending in the data
// marker, one encoded entry per event, the two terminator bytes and the trailer. Each entry
// carries its start frame's distance from the previous event's, and the first is measured from 0.
std::vector<uint8_t> RecordBytes(const uint8_t* id, const std::string& title,
                                 const SyntheticTrack& track) {
  // snprintf cuts text that would overflow 512 bytes. Here the title is only "Synthetic " and a
  // number.
  char head[512];
  snprintf(head, sizeof head,
           "I\tHarkwell\t%s\nI\tTagKind\tID3v2.3\nI\tTitle\t%s\nI\tArtist\tSynthetic\n"
           "I\tAlbum\tScale\nI\tGenre\tSoundtrack\nI\tDuration\t%.3f\n%s",
           brek::zomelo::kAnalyserVersion, title.c_str(), track.seconds, brek::zomelo::kDataMarker);
  std::vector<uint8_t> bytes(id, id + 8);
  bytes.insert(bytes.end(), head, head + strlen(head));
  int previous = 0;
  for (const RecordEvent& event : track.events) {
    uint8_t entry[brek::zomelo::kMaxEventEntrySize];
    const size_t n =
        brek::zomelo::EncodeEventEntry(event.startFrame - previous, event.codewords, entry);
    bytes.insert(bytes.end(), entry, entry + n);
    previous = event.startFrame;
  }
  bytes.insert(bytes.end(), brek::zomelo::kRecordTerminator, brek::zomelo::kRecordTerminator + 2);
  const char* trailer = brek::zomelo::kRecordTrailer;
  bytes.insert(bytes.end(), trailer, trailer + strlen(trailer));
  return bytes;
}

}  // namespace

// The steps run in a required order. First the statistics are learned from the existing records,
// before any synthetic ones are added. Next all uploads go in one transaction, then the index rows
// go in one family at a time. It exits with 2 on bad usage and 1 on any database failure.
int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: identify_synthetic DB TRACKS SEED\n", stderr);
    return 2;
  }
  const uint64_t tracks = strtoull(argv[2], nullptr, 10);
  const uint64_t seed = strtoull(argv[3], nullptr, 10);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return Fail(db, "cannot open the database");
  CorpusStatistics stats;
  if (int status = ReadStatistics(db, &stats)) return status;
  // A bulk load into a throwaway copy: no journal, no syncs, a large page cache.
  if (!Exec(db, "PRAGMA journal_mode=OFF") || !Exec(db, "PRAGMA synchronous=OFF") ||
      !Exec(db, "PRAGMA cache_size=-1000000")) {
    return Fail(db, "cannot prepare the bulk load");
  }

  sqlite3_stmt* insertUpload = nullptr;
  if (!Exec(db, "BEGIN") ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO uploads (track_id, analyser, tag_kind, title, artist,"
                         " album, genre, duration, events, record)"
                         " VALUES (?, 'mac-1.1', 'ID3v2.3', ?, 'Synthetic', 'Scale',"
                         " 'Soundtrack', ?, '[]', ?)",
                         -1, &insertUpload, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot add uploads");
  }
  // Index rows name their upload by rowid, so the rowid of each track's upload is kept by track
  // number.
  std::vector<int64_t> uploadIds(tracks);
  for (uint64_t n = 0; n < tracks; ++n) {
    const SyntheticTrack track = MakeTrack(stats, seed, n);
    uint8_t id[8];
    // The top byte is 0x53, the seed sits from bit 32 up and n fills the low 32 bits. For example,
    // seed 2 and n 5 give 0x5300000200000005, stored most significant byte first.
    const uint64_t value = 0x5300000000000000ull | (seed << 32) | n;
    for (int i = 0; i < 8; ++i) id[i] = uint8_t(value >> (56 - 8 * i));
    char hex[17];
    // Each call writes two hex digits and a NUL, and the next call overwrites that NUL, leaving 16
    // digits and one final NUL.
    for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02x", id[i]);
    const std::string title = "Synthetic " + std::to_string(n);
    const std::vector<uint8_t> bytes = RecordBytes(id, title, track);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", track.seconds);
    // The statement is reset so it can be reused for every track. SQLITE_TRANSIENT makes SQLite
    // copy each value, because hex, title, seconds and bytes go out of scope at the end of the
    // iteration.
    sqlite3_reset(insertUpload);
    sqlite3_bind_text(insertUpload, 1, hex, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insertUpload, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insertUpload, 3, seconds, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insertUpload, 4, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insertUpload) != SQLITE_DONE) return Fail(db, "cannot add an upload");
    uploadIds[n] = sqlite3_last_insert_rowid(db);
  }
  sqlite3_finalize(insertUpload);
  if (!Exec(db, "COMMIT")) return Fail(db, "cannot commit the uploads");
  fprintf(stderr, "identify_synthetic: %llu uploads added\n", (unsigned long long)tracks);

  // Rows packed as key (26 bits) | upload (21 bits) | frame (17 bits), one family at a time.
  sqlite3_stmt* insertKey = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO event_keys (key, upload, frame) VALUES (?, ?, ?)", -1,
                         &insertKey, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot add index rows");
  }
  uint64_t total = 0;
  // Each pass rebuilds every track's index entries and keeps only those whose key >> 24 equals
  // this family. Only one family's rows are held in memory at a time, at the cost of regenerating
  // every track once per family.
  for (int family = 0; family < kKeyFamilies; ++family) {
    std::vector<uint64_t> rows;
    std::vector<IndexEntry> entries;
    for (uint64_t n = 0; n < tracks; ++n) {
      CheckedRecord record;
      record.events = MakeTrack(stats, seed, n).events;
      entries.clear();
      AddIndexEntries(record, &entries);
      for (const IndexEntry& e : entries) {
        if (int(e.key >> 24) != family) continue;
        // Sorting the packed 64-bit values orders the rows by key, then upload, then frame, which
        // is the key order the inserts are meant to follow.
        rows.push_back(uint64_t(e.key) << 38 | uint64_t(uploadIds[n]) << 17 | uint64_t(e.frame));
      }
    }
    std::sort(rows.begin(), rows.end());
    if (!Exec(db, "BEGIN")) return Fail(db, "cannot add index rows");
    for (uint64_t row : rows) {
      sqlite3_reset(insertKey);
      sqlite3_bind_int64(insertKey, 1, int64_t(row >> 38));
      // The masks take back the 21 upload bits and the 17 frame bits that the packing put below
      // the key.
      sqlite3_bind_int64(insertKey, 2, int64_t((row >> 17) & ((1u << 21) - 1)));
      sqlite3_bind_int64(insertKey, 3, int64_t(row & ((1u << 17) - 1)));
      if (sqlite3_step(insertKey) != SQLITE_DONE) return Fail(db, "cannot add an index row");
    }
    if (!Exec(db, "COMMIT")) return Fail(db, "cannot commit index rows");
    total += rows.size();
    fprintf(stderr, "identify_synthetic: key family %d: %zu rows\n", family, rows.size());
  }
  sqlite3_finalize(insertKey);
  // The journal was turned off for the load, so write-ahead logging is set again before closing.
  // The synchronous and cache_size settings were set only on this connection and end with it.
  if (!Exec(db, "PRAGMA journal_mode=WAL")) return Fail(db, "cannot restore WAL mode");
  sqlite3_close(db);
  fprintf(stderr, "identify_synthetic: %llu index rows added\n", (unsigned long long)total);
  return 0;
}
