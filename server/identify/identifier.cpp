#include "server/identify/identifier.h"

#include <algorithm>
#include <map>

#include "server/index/alignment_evidence.h"
#include "server/index/candidate_votes.h"
#include "server/index/pair_evidence.h"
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
  PairEvidence pairs;
  if (FindPairMatches(store, query.pairs, kCandidateLimit, &pairs, error, budget) != 0) return -1;
  if (spent()) return -2;
  if (votes.candidates.empty() && pairs.matches.empty()) return 0;
  std::vector<int64_t> uploads;
  for (const Candidate& c : votes.candidates) uploads.push_back(c.upload);
  for (const PairMatch& m : pairs.matches) uploads.push_back(m.upload);
  std::sort(uploads.begin(), uploads.end());
  uploads.erase(std::unique(uploads.begin(), uploads.end()), uploads.end());
  std::vector<UploadEvents> stored;
  if (store.LoadUploadEvents(uploads, &stored) != 0) {
    *error = store.error();
    return -1;
  }
  if (spent()) return -2;
  std::map<int64_t, const UploadEvents*> byUpload;
  for (const UploadEvents& upload : stored) byUpload[upload.upload] = &upload;

  // The best evidence of each track ID from whichever fingerprint gives it, on its confirmed
  // uploads and on the others apart: the decision prefers the first.
  std::map<std::pair<std::string, bool>, ScoredTrack> byTrack;
  auto consider = [&byTrack](const UploadEvents& upload, double significance, int matched,
                             double offsetFrames, std::vector<int32_t>&& matchedFrames) {
    auto [entry, added] = byTrack.try_emplace(std::pair(upload.trackId, upload.confirmed));
    ScoredTrack& best = entry->second;
    if (added || significance > best.significance) {
      best.match =
          Match{upload.trackId,  upload.artist, upload.title,
                double(matched), 0.0,           offsetFrames / brek::zomelo::kFramesPerSecond,
                upload.confirmed};
      best.significance = significance;
      best.matchedFrames = std::move(matchedFrames);
    }
  };
  const QueryAgreement agreement(positions);
  for (const Candidate& c : votes.candidates) {
    if (spent()) return -2;
    auto it = byUpload.find(c.upload);
    if (it == byUpload.end()) continue;
    Alignment alignment = agreement.Align(it->second->events, c.offset);
    consider(*it->second, alignment.significance, alignment.matched, alignment.offset,
             std::move(alignment.matchedFrames));
  }
  // An upload the pairs found is laid over the clip's events at the pairs' offset too: the
  // events that survived the noise add their evidence (one offset, no search) to the pairs'.
  for (PairMatch& m : pairs.matches) {
    if (spent()) return -2;
    auto it = byUpload.find(m.upload);
    if (it == byUpload.end()) continue;
    const Alignment events = agreement.Align(it->second->events, m.offset);
    const double significance = CombinedSignificance(
        std::max(0.0, m.significance - kPairChanceExcess), events.significance);
    consider(*it->second, significance, m.matched, double(m.offset), std::move(m.matchedFrames));
  }
  std::vector<ScoredTrack> tracks;
  for (auto& [key, track] : byTrack) tracks.push_back(std::move(track));
  if (spent()) return -2;
  // Every (upload, offset) either fingerprint tried is a hypothesis of the same search.
  *matches = DecideMatches(std::move(tracks), votes.hypotheses + pairs.hypotheses);
  return 0;
}

}  // namespace harkwell_server
