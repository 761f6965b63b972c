// The analysis run: the engine's one piece of work.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/activity_log.h"
#include "engine/analysis_pool.h"
#include "engine/harkwell.h"
#include "engine/http_request.h"
#include "engine/lookup_host.h"
#include "engine/network_wait.h"
#include "engine/paths.h"
#include "engine/run_status.h"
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

// Whether a wanted entry among `from` to `to` - 1 has the ID of entry k: another copy of the
// track (the same tags in another file). Such copies are analysed one after the other, so that
// the record of tracks in progress, which knows a track by its ID, holds one analysis of it at
// a time and counts an abnormal end once.
bool CopyHeld(const uint8_t* query, const uint8_t* reply, int from, int to, int k) {
  for (int j = from; j < to; ++j) {
    if (Wants(reply, j) && memcmp(BatchId(query, j), BatchId(query, k), kTrackIdSize) == 0) {
      return true;
    }
  }
  return false;
}

// A track found in progress after this many abnormal ends of the engine is passed over.
constexpr uint32_t kAbnormalEndsToPassOver = 2;

// Loads the record of the tracks in progress. A leftover there is a track whose analysis an
// earlier engine began and did not end in order. Once is no proof (a power cut, a SIGKILL): the
// track is tried again. A track left there twice is added to the cache, so that it is never
// asked about again, and the file is named in the log.
int LoadTracksInProgress(Harkwell& engine, TracksInProgress& inProgress, RunStatus& status) {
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
      status.Count([](EngineCounts& counts) { ++counts.passedOver; });
    }
    inProgress.End(entry.id);
  }
  return inProgress.Save();
}

// Shows the track at `path` as the one being fingerprinted, by its tags.
void ShowTrack(const char* path, RunStatus& status) {
  TrackMetadata tags;
  if (ReadTrackMetadata(path, tags) != 0) return;
  CleanTrackMetadata(tags);
  status.SetTrack(tags.artist, tags.title);
}

// The answered batch: the wanted tracks are analysed on the pool, several at once, while their
// records are uploaded and logged, and every ID of the batch is added to the cache, in the
// batch's order. Each record is flushed to the file as its track ends (so nothing waits in the
// buffer when an analysis begins): a kill while other analyses run then loses none of the
// tracks uploaded so far, which the next run would ask about and upload again. 0, or nonzero
// when the run must end as stopped (a failure or a stop request); then the analyses under way
// have ended and left no entry among the tracks in progress, and *reason says why.
int SendBatch(Harkwell& engine, const uint8_t* query, const BatchPaths& paths, int n,
              const uint8_t* reply, const sockaddr_in& server, AnalysisPool& pool,
              TracksInProgress& inProgress, Trigger& stop, RunStatus& status,
              const char** reason) {
  *reason = stop_reason::kCacheUnwritable;
  int next = 0;            // the next batch entry whose analysis may start
  bool aloneHeld = false;  // the pool holds a track that must be analysed alone
  int result = 0;
  int j = 0;
  for (; j < n; ++j) {
    const uint8_t* id = BatchId(query, j);
    uint64_t EngineCounts::*counted = &EngineCounts::known;
    if (Wants(reply, j)) {
      // Start the wanted tracks from `next` on, in order, while the pool takes them at once. A
      // track an earlier engine left in progress is analysed alone, so that a second abnormal
      // end points at it and at no other track.
      for (; next < n; ++next) {
        if (!Wants(reply, next)) continue;
        const bool leftover = inProgress.LeftOver(BatchId(query, next));
        if (!pool.CanStart() || (!pool.Idle() && (leftover || aloneHeld)) ||
            CopyHeld(query, reply, j, next, next)) {
          break;
        }
        if ((result = inProgress.Begin(BatchId(query, next), paths[next])) != 0) break;
        pool.Start(paths[next], BatchId(query, next));
        aloneHeld = leftover;
      }
      if (result != 0) break;
      ShowTrack(paths[j], status);
      TrackAnalysis& analysis = pool.WaitOldest();  // track j's
      const bool recordMade = analysis.length != 0;
      result = stop.IsRaised() ? -1 : SendTrackRecord(engine, analysis, &server, &stop);
      pool.ReleaseOldest();
      inProgress.End(id);
      if (result == 0 && stop.IsRaised()) result = -1;
      if (result != 0) {
        *reason = stop.IsRaised()  ? stop_reason::kByYou
                  : recordMade     ? stop_reason::kUploadFailed
                                   : stop_reason::kTrackFailed;
        break;
      }
      counted = recordMade ? &EngineCounts::fingerprinted : &EngineCounts::passedOver;
    }
    if ((result = engine.AddToCache(id)) != 0 || (result = engine.FlushCache()) != 0) break;
    status.Count([&](EngineCounts& counts) { ++(counts.*counted); });  // once it is recorded
  }
  if (result == 0 && (result = inProgress.Save()) == 0) return 0;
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
  std::optional<RunStatus> status;  // the status file is the cache lock holder's
  // A failure that a stop request caused was stopped by the user.
  auto because = [&](const char* reason) { return stop.IsRaised() ? stop_reason::kByYou : reason; };
  // Ends the run: done with no reason, else stopped.
  auto finish = [&](const char* stopReason) {
    paths.Clear();
    if (stopReason == nullptr) LogDone(logFile_);
    else LogStopped(logFile_);
    if (status) {
      if (stopReason == nullptr) status->Done();
      else status->Stopped(stopReason);
    }
    if (querySocket >= 0) close(querySocket);
    walker.Close();
    return 0;
  };

  if (int err = OpenCache()) {
    const bool locked = err == EAGAIN || err == EACCES;
    // The running engine's status is left as it is; one of an engine that is gone is not.
    if (!locked || !StatusBelongsToALiveEngine()) {
      PublishStoppedAtStart(locked ? stop_reason::kAnotherEngine : stop_reason::kCacheUnreadable);
    }
    return finish(stop_reason::kCacheUnreadable);
  }
  status.emplace(EnginePhase::kLookingUp);
  RemoveStaleTempFiles(kRecordFilePrefix);  // records of an engine that was killed
  TracksInProgress inProgress;
  if (LoadTracksInProgress(*this, inProgress, *status) != 0) {
    return finish(stop_reason::kCacheUnreadable);
  }

  char lookupHost[256];
  int lookupPort = kLookupPort;
  if (LookupHost(lookupHost, sizeof lookupHost, &lookupPort) != 0) {
    return finish(stop_reason::kBadLookupHost);
  }
  char serverName[64];
  TextBuffer body;
  body.Init(serverName, sizeof serverName);
  int httpStatus = 0;
  const WaitLimit lookupLimit = WaitLimit::Within(&stop, kLookupTimeoutSeconds);
  const int lookup = HttpRequest(lookupHost, lookupPort, kHttpGet, kLookupPath, nullptr,
                                 &httpStatus, &body, lookupLimit);
  if (lookup != 0 || httpStatus != 200) {
    return finish(because(lookup > 0 ? stop_reason::kServerUnreachable
                                     : stop_reason::kNoServerNamed));
  }
  // The analysis server's address from the looked-up name, used exactly as received.
  sockaddr_in server{};
  if (stop.IsRaised() || ResolveWithin(serverName, &server, lookupLimit) != 0) {
    return finish(because(stop_reason::kServerNotFound));
  }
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
    status->SetFolder(searchFolder);
    status->SetPhase(EnginePhase::kScanning);
    int n = 0;
    bool rescan = false;
    for (;;) {  // scan steps
      const char* path = walker.Next();
      for (;;) {
        if (stop.IsRaised()) return finish(stop_reason::kByYou);
        if (rescanRequest_.Consume()) {
          rescan = true;
          break;
        }
        if (!PauseWhileUserActive()) break;
      }
      if (rescan) break;
      if (path != nullptr) {
        status->Count([](EngineCounts& counts) { ++counts.filesSeen; });
        if (!IsAudioFileName(path)) continue;
        status->Count([](EngineCounts& counts) { ++counts.audioFiles; });
        if (ReadTrackMetadata(path, record) != 0 || ComputeTrackId(record, trackId) != 0) continue;
        // A copy of a track already in the batch goes in too: each copy is asked about and,
        // when wanted, analysed, so that one the analysis passes over does not hide the other.
        // A link loop cannot fill the batch with one file: the walker keeps out of loops.
        if (IsCached(trackId)) {
          status->Count([](EngineCounts& counts) { ++counts.known; });
          continue;
        }
        memcpy(query + kMessageHeaderSize + 8 * n, trackId, kTrackIdSize);
        paths.Add(path);
        if (++n < kBatchSize) continue;
      }
      if (n == 0) return finish(nullptr);

      status->SetPhase(EnginePhase::kAsking);
      if (int err = QueryBatch(server, query, n, stop, reply, &querySocket)) {
        return finish(because(err > 0 ? stop_reason::kServerUnreachable
                                      : stop_reason::kServerSilent));
      }
      status->Count([&](EngineCounts& counts) {
        counts.asked += uint64_t(n);
        for (int j = 0; j < n; ++j) counts.wanted += Wants(reply, j) ? 1 : 0;
      });
      status->SetPhase(EnginePhase::kFingerprinting);
      const char* reason = nullptr;
      if (SendBatch(*this, query, paths, n, reply, server, pool, inProgress, stop, *status,
                    &reason) != 0) {
        return finish(reason);
      }
      status->SetPhase(EnginePhase::kScanning);
      paths.Clear();
      if (path == nullptr) return finish(nullptr);
      n = 0;
    }
    paths.Clear();  // the IDs gathered so far are dropped; the new walk finds them again
  }
}

}  // namespace brek::zomelo
