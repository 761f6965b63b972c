#include "server/identify/identifier.h"

#include <algorithm>
#include <map>

#include "server/identify/match_decision.h"
#include "server/index/alignment_score.h"
#include "server/index/candidate_votes.h"
#include "wire/record_format.h"

namespace harkwell_server {

int Identify(RecordStore& store, const std::vector<QueryEvent>& query,
             std::vector<Match>* matches, std::string* error) {
  matches->clear();
  std::vector<Candidate> candidates;
  if (FindCandidates(store, query, kCandidateLimit, &candidates, error) != 0) return -1;
  if (candidates.empty()) return 0;
  std::vector<int64_t> uploads;
  for (const Candidate& c : candidates) uploads.push_back(c.upload);
  std::sort(uploads.begin(), uploads.end());
  uploads.erase(std::unique(uploads.begin(), uploads.end()), uploads.end());
  std::vector<UploadEvents> stored;
  if (store.LoadUploadEvents(uploads, &stored) != 0) {
    *error = store.error();
    return -1;
  }
  std::map<int64_t, const UploadEvents*> byUpload;
  for (const UploadEvents& upload : stored) byUpload[upload.upload] = &upload;

  std::map<std::string, Match> byTrack;  // the best alignment of each track ID
  for (const Candidate& c : candidates) {
    auto it = byUpload.find(c.upload);
    if (it == byUpload.end()) continue;
    const UploadEvents& upload = *it->second;
    const Alignment alignment = ScoreAlignment(query, upload.events, c.offset);
    Match& best = byTrack[upload.trackId];
    if (best.trackId.empty() || alignment.score > best.score) {
      best = Match{upload.trackId, upload.artist, upload.title, alignment.score,
                   alignment.offset / brek::zomelo::kFramesPerSecond};
    }
  }
  for (auto& [trackId, match] : byTrack) matches->push_back(std::move(match));
  std::stable_sort(matches->begin(), matches->end(),
                   [](const Match& a, const Match& b) { return a.score > b.score; });
  std::vector<double> scores;
  for (const Match& match : *matches) scores.push_back(match.score);
  matches->resize(ConvincingCount(scores, query.size()));
  return 0;
}

}  // namespace harkwell_server
