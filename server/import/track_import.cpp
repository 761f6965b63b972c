#include "server/import/track_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/hws_record.h"
#include "analysis/peak_pairs.h"
#include "analysis/track_record.h"
#include "library/directory_walker.h"
#include "library/track_identity.h"
#include "server/protocol/upload_acceptance.h"
#include "wire/message_format.h"

namespace harkwell_server {

namespace {

using namespace brek::zomelo;

// Records stored per transaction at most, and the longest a record waits to be stored.
constexpr size_t kBatchSize = 64;
constexpr auto kBatchWait = std::chrono::seconds(1);

// The engine's walk passes over entries named "incomplete" (downloads in progress).
bool NotIncomplete(const char* name) { return strcmp(name, "incomplete") != 0; }

// A track ID and the files that carry it, in walk order: a copy the engine would pass over
// (48 kHz, too short, damaged) leaves the track to the next copy, not unstored.
struct Track {
  std::string path;
  uint8_t trackId[kTrackIdSize];
  std::vector<std::string> otherCopies;
};

void AddPeakFrame(void* finder, int frame, const float* magnitudes, int binCount) {
  static_cast<PeakPairFinder*>(finder)->AddFrame(frame, magnitudes, binCount);
}

// A record of `path` as the engine would upload it, or empty when the engine would upload none;
// and in the same pass over the audio, its peak pairs as index rows.
std::vector<uint8_t> RecordOf(const std::string& path, const uint8_t* trackId,
                              std::vector<IndexEntry>* pairs) {
  pairs->clear();
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  if (file == nullptr) return {};
  TrackMetadata tags;
  PeakPairFinder finder(kStoredPeakDensity);
  const FrameObserver frames{AddPeakFrame, &finder};
  bool written = WriteTrackRecord(path.c_str(), trackId, file, nullptr, nullptr, tags, &frames) ==
                     TrackRecordResult::kWritten &&
                 WriteRecordEnd(file) == 0;
  written = fclose(file) == 0 && written;
  std::vector<uint8_t> record;
  if (written && size <= kMaxRecordSize) {
    record.assign(buffer, buffer + size);
    for (const PeakPair& pair : finder.Finish()) pairs->push_back(IndexEntry{pair.key, pair.frame});
  }
  free(buffer);
  return record;
}

// The audio files under `path` in the walker's order, or `path` itself.
void AddFiles(const std::string& path, std::vector<std::string>* files) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    DirectoryWalker walker;
    walker.filter = NotIncomplete;
    walker.Start(path.c_str());
    while (const char* file = walker.Next()) {
      if (IsAudioFileName(file)) files->push_back(file);
    }
  } else if (IsAudioFileName(path.c_str())) {
    files->push_back(path);
  }
}

// The fingerprinting workers' results, handed to the thread that stores them.
class ResultQueue {
 public:
  void Push(std::unique_ptr<PreparedUpload> upload, std::vector<uint8_t> bytes, int outcome,
            std::string note, size_t passedCopies, size_t untriedCopies) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(Item{std::move(upload), std::move(bytes), outcome, std::move(note),
                          passedCopies, untriedCopies});
    ready_.notify_one();
  }
  struct Item {
    std::unique_ptr<PreparedUpload> upload;  // null unless stored
    std::vector<uint8_t> bytes;
    int outcome;       // 0 to store, 1 passed over, 2 failed the check
    std::string note;  // why it failed the check
    size_t passedCopies;   // copies of the track tried first that gave no record
    size_t untriedCopies;  // copies not needed once one gave a record
  };
  // Waits up to `wait` for items; takes all there are.
  std::deque<Item> Take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait_for(guard, wait, [this] { return !items_.empty(); });
    std::deque<Item> taken;
    taken.swap(items_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Item> items_;
};

// The progress line on stderr. A terminal shows one line, rewritten in place as the import
// goes on; a log or a pipe gets a whole line every few seconds and the summary at the end.
class Progress {
 public:
  Progress() : terminal_(isatty(STDERR_FILENO) == 1) {}

  void Show(size_t done, const ImportSummary& s) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_) {
      if (shown_ && now - shownAt_ < kPlainInterval) return;
      shown_ = true;
      shownAt_ = now;
    }
    Print(done, s, terminal_ ? "\r" : "", terminal_ ? "" : "\n");
    open_ = terminal_;
  }
  void End(size_t done, const ImportSummary& s) {
    Print(done, s, terminal_ ? "\r" : "", "\n");
    open_ = false;
  }
  // A line of its own about one file; the progress line goes on below it.
  void Note(const std::string& note) {
    fprintf(stderr, "%sharkwell-server: import: %s\n", open_ ? "\n" : "", note.c_str());
    open_ = false;
  }

 private:
  static constexpr auto kPlainInterval = std::chrono::seconds(5);

  static void Print(size_t done, const ImportSummary& s, const char* start, const char* end) {
    fprintf(stderr, "%sharkwell-server: import: %zu of %zu files, %zu stored, %zu already stored,"
            " %zu passed over, %zu failed%s",
            start, done, s.files, s.stored, s.alreadyStored, s.passedOver, s.failed, end);
    fflush(stderr);
  }

  const bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point shownAt_;  // of the last plain line
  bool open_ = false;  // a terminal's progress line is on screen, not yet ended
};

}  // namespace

int ImportTracks(RecordStore& store, const std::vector<std::string>& paths, int threads,
                 ImportSummary* summary) {
  *summary = ImportSummary{};
  std::vector<std::string> files;
  for (const std::string& path : paths) AddFiles(path, &files);
  summary->files = files.size();

  // The engine's scan: tags and track ID, then only the IDs not yet confirmed.
  std::vector<Track> tracks;
  std::vector<std::string> hexIds;
  std::map<std::string, size_t> seen;  // hex ID -> its entry of `tracks`
  for (const std::string& file : files) {
    TrackMetadata tags;
    Track track{file, {}, {}};
    if (ReadTrackMetadata(file.c_str(), tags) != 0 || ComputeTrackId(tags, track.trackId) != 0) {
      ++summary->passedOver;
      continue;
    }
    char hex[17];
    for (int i = 0; i < kTrackIdSize; ++i) snprintf(hex + 2 * i, 3, "%02x", track.trackId[i]);
    const auto [it, isNew] = seen.emplace(hex, tracks.size());
    if (!isNew) {
      tracks[it->second].otherCopies.push_back(file);
      continue;
    }
    tracks.push_back(track);
    hexIds.push_back(hex);
  }
  std::vector<bool> wantedIds;
  if (store.WantTracks(hexIds, ImportSource(), &wantedIds) != 0) return -1;
  std::vector<Track> wanted;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!wantedIds[i]) summary->alreadyStored += 1 + tracks[i].otherCopies.size();
    else wanted.push_back(tracks[i]);
  }

  ResultQueue results;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < std::max(threads, 1); ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < wanted.size() && !stop; i = next++) {
        const Track& track = wanted[i];
        std::string path = track.path;
        std::vector<IndexEntry> pairs;
        std::vector<uint8_t> bytes = RecordOf(path, track.trackId, &pairs);
        size_t tried = 1;
        for (; bytes.empty() && tried <= track.otherCopies.size(); ++tried) {
          path = track.otherCopies[tried - 1];
          bytes = RecordOf(path, track.trackId, &pairs);
        }
        const size_t untried = track.otherCopies.size() + 1 - tried;
        if (bytes.empty()) {
          results.Push(nullptr, {}, 1, {}, tried - 1, 0);
          continue;
        }
        auto upload = std::make_unique<PreparedUpload>();
        std::string problem;
        if (PrepareUpload(bytes.data(), bytes.size(), upload.get(), &problem) != 0) {
          results.Push(nullptr, {}, 2, path + ": " + problem, tried - 1, untried);
          continue;
        }
        upload->pairs = std::move(pairs);
        results.Push(std::move(upload), std::move(bytes), 0, {}, tried - 1, untried);
      }
    });
  }

  // This thread alone talks to the store: a batch per transaction.
  int status = 0;
  size_t done = summary->passedOver + summary->alreadyStored;
  std::vector<ResultQueue::Item> batch;
  auto flush = [&] {
    std::vector<NewUpload> rows;
    for (const auto& item : batch) {
      rows.push_back(NewUpload{&item.upload->record, item.bytes.data(), item.bytes.size(),
                               &item.upload->entries, ImportSource(), &item.upload->pairs});
    }
    std::vector<bool> kept;
    if (status == 0 && !rows.empty()) {
      // A track confirmed meanwhile by a server on the same database is not stored again.
      if (store.StoreUploads(rows.data(), rows.size(), Duplicates::kSameTrack, &kept) == 0) {
        for (bool isNew : kept) ++(isNew ? summary->stored : summary->alreadyStored);
      } else {
        status = -1;
      }
    }
    batch.clear();
  };
  size_t received = 0;
  auto lastFlush = std::chrono::steady_clock::now();
  Progress progress;
  progress.Show(done, *summary);
  while (received < wanted.size() && status == 0) {
    for (auto& item : results.Take(std::chrono::milliseconds(250))) {
      ++received;
      done += 1 + item.passedCopies + item.untriedCopies;
      summary->passedOver += item.passedCopies;
      summary->alreadyStored += item.untriedCopies;
      if (item.outcome == 1) {
        ++summary->passedOver;
      } else if (item.outcome == 2) {
        ++summary->failed;
        progress.Note(item.note);
      } else {
        batch.push_back(std::move(item));
      }
      if (batch.size() >= kBatchSize) flush();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush >= kBatchWait || received == wanted.size()) {
      flush();
      lastFlush = now;
      progress.Show(done, *summary);
    }
  }
  stop = true;  // after a store failure the workers end with the file in hand
  for (std::thread& worker : workers) worker.join();
  progress.End(done, *summary);
  return status;
}

}  // namespace harkwell_server
