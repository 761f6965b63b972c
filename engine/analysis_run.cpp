// The analysis run: the engine's one piece of work.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/activity_log.h"
#include "engine/analysis_pool.h"
#include "engine/harkwell.h"
#include "engine/http_request.h"
#include "engine/lookup_host.h"
#include "engine/network_wait.h"
#include "engine/paths.h"
#include "engine/server_messages.h"
#include "engine/temp_file.h"
#include "engine/track_job.h"
#include "engine/tracks_in_progress.h"
#include "engine/user_activity.h"
#include "library/directory_walker.h"
#include "library/track_identity.h"
#include "library/track_metadata.h"
#include "toolkit/preferences.h"

namespace brek::zomelo {

namespace {

// Finding the analysis server (the lookup and the resolution of the name it gives) ends after
// this long, however slowly the web host or the resolver answers.
constexpr int kLookupTimeoutSeconds = 30;

bool NotIncomplete(const char* name) { return strcmp(name, "incomplete") != 0; }

// The batch's file paths, copied: the walker's text lasts only until its next step.
class BatchPaths {
 public:
  ~BatchPaths() { Clear(); }
  void Add(const char* path) { paths_[count_++] = strdup(path); }
  const char* operator[](int j) const { return paths_[j]; }
  void Clear() {
    for (int j = 0; j < count_; ++j) free(paths_[j]);
    count_ = 0;
  }

 private:
  char* paths_[kBatchSize] = {};
  int count_ = 0;
};

// Track ID j of the query.
const uint8_t* BatchId(const uint8_t* query, int j) { return query + kMessageHeaderSize + 8 * j; }

// Whether the first n IDs of the query hold `trackId`: a second file with the same ID (a copy,
// or the same file reached by another path) is passed over like a cached one.
bool InBatch(const uint8_t* query, int n, const uint8_t* trackId) {
  for (int j = 0; j < n; ++j) {
    if (memcmp(BatchId(query, j), trackId, kTrackIdSize) == 0) return true;
  }
  return false;
}

// A track found in progress after this many abnormal ends of the engine is passed over.
constexpr uint32_t kAbnormalEndsToPassOver = 2;

// Loads the record of the tracks in progress. A leftover there is a track whose analysis an
// earlier engine began and did not end in order. Once is no proof (a power cut, a SIGKILL): the
// track is tried again. A track left there twice is added to the cache, so that it is never
// asked about again, and the file is named in the log.
int LoadTracksInProgress(Harkwell& engine, TracksInProgress& inProgress) {
  char file[kPathSize];
  if (int err = GetCachesFolder(file)) return err;
  if (int err = AppendToPath(file, kInProgressFileName)) return err;
  if (int err = inProgress.Load(file)) return err;
  for (int j = 0; j < inProgress.count();) {
    const TrackInProgress entry = inProgress[j];  // a copy: End moves the entries
    if (!engine.IsCached(entry.id)) {  // else passed over already, by an engine that then ended
      if (entry.attempts < kAbnormalEndsToPassOver) {
        ++j;
        continue;
      }
      if (int err = engine.AddToCache(entry.id)) return err;
      if (int err = engine.FlushCache()) return err;
      LogPassedOver(engine.logFile(), entry.path);
    }
    inProgress.End(entry.id);
  }
  return inProgress.Save();
}

// The answered batch: the wanted tracks are analysed on the pool, several at once, while their
// records are uploaded and logged, and every ID of the batch is added to the cache, in the
// batch's order. 0, or nonzero when the run must end as stopped (a failure or a stop request);
// then the analyses under way have ended and left no entry among the tracks in progress.
int SendBatch(Harkwell& engine, const uint8_t* query, const BatchPaths& paths, int n,
              const uint8_t* reply, const sockaddr_in& server, AnalysisPool& pool,
              TracksInProgress& inProgress, Trigger& stop) {
  int next = 0;            // the next batch entry whose analysis may start
  bool aloneHeld = false;  // the pool holds a track that must be analysed alone
  int result = 0;
  int j = 0;
  for (; j < n; ++j) {
    const uint8_t* id = BatchId(query, j);
    if (Wants(reply, j)) {
      // Start the wanted tracks from `next` on, in order, while the pool takes them at once. A
      // track an earlier engine left in progress is analysed alone, so that a second abnormal
      // end points at it and at no other track.
      for (; next < n; ++next) {
        if (!Wants(reply, next)) continue;
        const bool leftover = inProgress.LeftOver(BatchId(query, next));
        if (!pool.CanStart() || (!pool.Idle() && (leftover || aloneHeld))) break;
        if ((result = engine.FlushCache()) != 0 ||
            (result = inProgress.Begin(BatchId(query, next), paths[next])) != 0) {
          break;
        }
        pool.Start(paths[next], BatchId(query, next));
        aloneHeld = leftover;
      }
      if (result != 0) break;
      TrackAnalysis& analysis = pool.WaitOldest();  // track j's
      result = stop.IsRaised() ? -1 : SendTrackRecord(engine, analysis, &server, &stop);
      pool.ReleaseOldest();
      inProgress.End(id);
      if (result == 0 && stop.IsRaised()) result = -1;
      if (result != 0) break;
    }
    if ((result = engine.AddToCache(id)) != 0) break;
  }
  if (result == 0) {
    if ((result = engine.FlushCache()) == 0) result = inProgress.Save();
    if (result == 0) return 0;
  }
  // The run ends here: the analyses still under way end early, and with them their jobs.
  stop.Raise();
  while (!pool.Idle()) {
    pool.WaitOldest();
    pool.ReleaseOldest();
  }
  for (int k = j; k < next; ++k) {
    if (Wants(reply, k)) inProgress.End(BatchId(query, k));
  }
  inProgress.Save();
  return result;
}

}  // namespace

int Harkwell::Work(Trigger& stop) {
  char logPath[kPathSize];
  if (GetLogsFolder(logPath) == 0) {
    char folder[kPathSize];
    memcpy(folder, logPath, sizeof folder);
    // The Logs folder may not exist yet on a new account.
    for (char* p = folder + 1; *p; ++p) {
      if (*p == '/') {
        *p = '\0';
        mkdir(folder, 0700);
        *p = '/';
      }
    }
    mkdir(folder, 0700);
    if (AppendToPath(logPath, kLogFileName) == 0) logFile_ = fopen(logPath, "a");
  }
  LogStarted(logFile_);  // with no log the lines are dropped and the run goes on

  Preferences preferences;
  DirectoryWalker walker;
  BatchPaths paths;
  int querySocket = -1;
  auto finish = [&](bool done) {
    paths.Clear();
    if (done) LogDone(logFile_);
    else LogStopped(logFile_);
    if (querySocket >= 0) close(querySocket);
    walker.Close();
    return 0;
  };

  if (OpenCache() != 0) return finish(false);
  RemoveStaleTempFiles(kRecordFilePrefix);  // records of an engine that was killed
  TracksInProgress inProgress;
  if (LoadTracksInProgress(*this, inProgress) != 0) return finish(false);

  char lookupHost[256];
  int lookupPort = kLookupPort;
  if (LookupHost(lookupHost, sizeof lookupHost, &lookupPort) != 0) return finish(false);
  char serverName[64];
  TextBuffer body;
  body.Init(serverName, sizeof serverName);
  int status = 0;
  const WaitLimit lookupLimit = WaitLimit::Within(&stop, kLookupTimeoutSeconds);
  if (HttpRequest(lookupHost, lookupPort, kHttpGet, kLookupPath, nullptr, &status, &body,
                  lookupLimit) != 0 ||
      status != 200) {
    return finish(false);
  }
  // The analysis server's address from the looked-up name, used exactly as received.
  sockaddr_in server{};
  if (stop.IsRaised() || ResolveWithin(serverName, &server, lookupLimit) != 0) return finish(false);
  server.sin_port = htons(kServerPort);

  AnalysisPool pool(AnalysisThreadsForThisMachine(), stop);
  uint8_t query[kQueryMessageSize];
  FillMessageHeader(query, kQueryMessage, 0);
  uint8_t reply[kQueryReplySize];
  walker.filter = NotIncomplete;
  TrackMetadata record{};
  uint8_t trackId[kTrackIdSize];

  for (;;) {  // scan start, also after a rescan request
    char searchFolder[kPathSize];
    try {
      preferences.Synchronize();
      preferences.GetString(kSearchPathKey, searchFolder, sizeof searchFolder);
    } catch (...) {
      if (GetMusicFolder(searchFolder) != 0) searchFolder[0] = '\0';
    }
    walker.Start(searchFolder);
    LogScan(logFile_, searchFolder);
    int n = 0;
    bool rescan = false;
    for (;;) {  // scan steps
      const char* path = walker.Next();
      for (;;) {
        if (stop.IsRaised()) return finish(false);
        if (rescanRequest_.Consume()) {
          rescan = true;
          break;
        }
        if (!PauseWhileUserActive()) break;
      }
      if (rescan) break;
      if (path != nullptr) {
        if (!IsAudioFileName(path) || ReadTrackMetadata(path, record) != 0 ||
            ComputeTrackId(record, trackId) != 0 || IsCached(trackId) ||
            InBatch(query, n, trackId)) {
          continue;
        }
        memcpy(query + kMessageHeaderSize + 8 * n, trackId, kTrackIdSize);
        paths.Add(path);
        if (++n < kBatchSize) continue;
      }
      if (n == 0) return finish(true);

      if (QueryBatch(server, query, n, stop, reply, &querySocket) != 0 ||
          SendBatch(*this, query, paths, n, reply, server, pool, inProgress, stop) != 0) {
        return finish(false);
      }
      paths.Clear();
      if (path == nullptr) return finish(true);
      n = 0;
    }
    paths.Clear();  // the IDs gathered so far are dropped; the new walk finds them again
  }
}

}  // namespace brek::zomelo
