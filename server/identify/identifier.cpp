#include "server/identify/identifier.h"

#include <algorithm>
#include <map>

#include "server/index/alignment_evidence.h"
#include "server/index/candidate_votes.h"
#include "server/index/query_positions.h"
#include "wire/record_format.h"

namespace harkwell_server {

int Identify(RecordStore& store, const brek::zomelo::IdentifyQuery& query,
             std::vector<Match>* matches, std::string* error, WorkBudget* budget) {
  matches->clear();
  auto spent = [budget] { return budget != nullptr && !budget->Allows(); };
  const std::vector<QueryEvent> positions = QueryPositions(query);
  if (spent()) return -2;
  Votes votes;
  if (FindCandidates(store, positions, kCandidateLimit, &votes, error, budget) != 0) return -1;
  if (spent()) return -2;
  if (votes.candidates.empty()) return 0;
  std::vector<int64_t> uploads;
  for (const Candidate& c : votes.candidates) uploads.push_back(c.upload);
  std::sort(uploads.begin(), uploads.end());
  std::vector<UploadEvents> stored;
  if (store.LoadUploadEvents(uploads, &stored) != 0) {
    *error = store.error();
    return -1;
  }
  if (spent()) return -2;
  std::map<int64_t, const UploadEvents*> byUpload;
  for (const UploadEvents& upload : stored) byUpload[upload.upload] = &upload;

  const QueryAgreement agreement(positions);
  // The best alignment of each track ID, on its confirmed uploads and on the others apart: the
  // decision prefers the first.
  std::map<std::pair<std::string, bool>, ScoredTrack> byTrack;
  for (const Candidate& c : votes.candidates) {
    if (spent()) return -2;
    auto it = byUpload.find(c.upload);
    if (it == byUpload.end()) continue;
    const UploadEvents& upload = *it->second;
    Alignment alignment = agreement.Align(upload.events, c.offset);
    auto [entry, added] = byTrack.try_emplace(std::pair(upload.trackId, upload.confirmed));
    ScoredTrack& best = entry->second;
    if (added || alignment.significance > best.significance) {
      best.match = Match{upload.trackId, upload.artist, upload.title, double(alignment.matched),
                         0.0, alignment.offset / brek::zomelo::kFramesPerSecond,
                         upload.confirmed};
      best.significance = alignment.significance;
      best.matchedFrames = std::move(alignment.matchedFrames);
    }
  }
  std::vector<ScoredTrack> tracks;
  for (auto& [key, track] : byTrack) tracks.push_back(std::move(track));
  if (spent()) return -2;
  *matches = DecideMatches(std::move(tracks), votes.hypotheses);
  return 0;
}

}  // namespace harkwell_server
