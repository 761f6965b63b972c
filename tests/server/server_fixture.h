// A small vocabulary for the server's tests: records made from events, uploads ready to store,
// and a throwaway SQLite store.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/track_identity.h"
#include "server/index/event_keys.h"
#include "server/record_check.h"
#include "server/store/sqlite_record_store.h"
#include "wire/record_format.h"

namespace harkwell_server {

// The track ID, as 16 hex digits, that a record of `artist` and `title` must carry.
inline std::string TrackIdHex(const std::string& artist, const std::string& title) {
  uint8_t id[brek::zomelo::kTrackIdSize];
  brek::zomelo::TrackIdOfNames(artist.c_str(), title.c_str(), id);
  char hex[2 * brek::zomelo::kTrackIdSize + 1];
  for (int i = 0; i < brek::zomelo::kTrackIdSize; ++i) snprintf(hex + 2 * i, 3, "%02x", id[i]);
  return hex;
}

// The bytes of a whole HWS record of track `id` (8 bytes as 16 hex digits) with `events`.
inline std::string RecordBytes(const std::string& idHex, const std::string& artist,
                               const std::string& title, const std::vector<RecordEvent>& events) {
  std::string bytes;
  for (size_t i = 0; i < 16; i += 2)
    bytes += char(strtoul(idHex.substr(i, 2).c_str(), nullptr, 16));
  bytes += "I\tHarkwell\tmac-1.1\nI\tTagKind\tID3v2.3\nI\tTitle\t" + title + "\nI\tArtist\t" +
           artist + "\nI\tAlbum\tAlbum\nI\tGenre\tRock\nI\tDuration\t120.000\n";
  bytes += brek::zomelo::kDataMarker;
  int previous = 0;
  for (const RecordEvent& event : events) {
    uint8_t entry[brek::zomelo::kMaxEventEntrySize];
    const size_t n =
        brek::zomelo::EncodeEventEntry(event.startFrame - previous, event.codewords, entry);
    bytes.append(reinterpret_cast<const char*>(entry), n);
    previous = event.startFrame;
  }
  bytes += std::string("\x00\x0A", 2) + brek::zomelo::kRecordTrailer;
  return bytes;
}

// `count` events from frame `first` on, `gap` frames apart, with codewords that differ from
// event to event and from one `seed` to another.
inline std::vector<RecordEvent> MakeEvents(int count, int first = 20, int gap = 12,
                                           unsigned seed = 1) {
  std::vector<RecordEvent> events;
  uint32_t state = seed * 2654435761u + 12345u;
  for (int i = 0; i < count; ++i) {
    RecordEvent event{first + i * gap, {}};
    for (uint8_t& codeword : event.codewords) {
      state = state * 1664525u + 1013904223u;
      codeword = uint8_t(state >> 24);
    }
    events.push_back(event);
  }
  return events;
}

// One checked record with its bytes and index rows, ready for StoreUploads.
struct Upload {
  Upload(const std::string& id, const std::string& title, std::vector<RecordEvent> events,
         const std::string& artist = "Band")
      : bytes(RecordBytes(id, artist, title, events)) {
    std::string problem;
    EXPECT_EQ(CheckRecord(data(), bytes.size(), &record, &problem), 0) << problem;
    AddIndexEntries(record, &entries);
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  NewUpload row(UploadSource source = {}) const {
    return NewUpload{&record,           data(),
                     bytes.size(),      &entries,
                     std::move(source), pairs.empty() ? nullptr : &pairs};
  }

  std::string bytes;
  CheckedRecord record;
  std::vector<IndexEntry> entries;
  std::vector<IndexEntry> pairs;  // peak pairs, as an import stores them beside the record
};

// A SQLite store in a fresh temporary folder, removed afterwards.
class TempDatabase {
 public:
  TempDatabase() {
    char folder[] = "/tmp/harkwell-store-XXXXXX";
    folder_ = mkdtemp(folder) ? folder : "";
    path_ = folder_ + "/server.db";
  }
  ~TempDatabase() {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    rmdir(folder_.c_str());
  }
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

}  // namespace harkwell_server
