#include "server/index/pair_evidence.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace harkwell_server {

namespace {

using brek::zomelo::QueryPair;

// A window spans this many offsets: the true one and one either side.
constexpr int kWindow = 3;

struct Hit {
  int64_t upload;
  int32_t offset;
  int32_t queryFrame;
  int32_t storedFrame;
  uint32_t key;
};

// Frames a frame apart are one: the clip's analysis at several phases finds one peak on
// neighbouring frames.
size_t MergedCount(std::vector<int32_t>* frames) {
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  size_t count = 0;
  for (size_t i = 0; i < frames->size(); ++i) count += i == 0 || (*frames)[i] > (*frames)[i - 1] + 1;
  return count;
}

// The window of hits [begin, end): the moments of the clip that meet the track there, counted
// by the anchors' frames in the clip and in the track, the fewer of the two. One moment, a note
// or chord beginning, gives pairs of several keys (its partials with the next peaks), all of
// which unrelated music in the same key shares when it meets that note: counted by key, one
// chance meeting would look like many. `frames` gets the clip's anchor frames.
int CountMoments(const Hit* begin, const Hit* end, std::vector<int32_t>* frames) {
  std::vector<int32_t> queried, stored;
  for (const Hit* h = begin; h != end; ++h) {
    queried.push_back(h->queryFrame);
    stored.push_back(h->storedFrame);
  }
  const size_t moments = std::min(MergedCount(&queried), MergedCount(&stored));
  if (frames != nullptr) *frames = std::move(queried);
  return int(moments);
}

// The best window of one upload's hits [begin, end) (in offset order), weighed; `offsets`
// tells how many offsets its hits could have fallen on.
PairMatch WeighUpload(const Hit* begin, const Hit* end, double* offsets) {
  int32_t queryMin = begin->queryFrame, queryMax = begin->queryFrame;
  int32_t storedMin = begin->storedFrame, storedMax = begin->storedFrame;
  for (const Hit* h = begin; h != end; ++h) {
    queryMin = std::min(queryMin, h->queryFrame);
    queryMax = std::max(queryMax, h->queryFrame);
    storedMin = std::min(storedMin, h->storedFrame);
    storedMax = std::max(storedMax, h->storedFrame);
  }
  // The offsets at which hits could have fallen, as far as the hits show: fewer than the track
  // and clip allow when the hits are few, which makes chance look likelier, never less likely.
  *offsets = std::max(double(storedMax - storedMin) + double(queryMax - queryMin) + 1.0,
                      double(kWindow));
  // The chance meetings of a moment of the clip with one of the track, at any offset.
  std::vector<std::pair<int32_t, int32_t>> meetings;
  for (const Hit* h = begin; h != end; ++h) meetings.emplace_back(h->queryFrame, h->storedFrame);
  std::sort(meetings.begin(), meetings.end());
  meetings.erase(std::unique(meetings.begin(), meetings.end()), meetings.end());
  const double mean = double(kWindow) * double(meetings.size()) / *offsets;

  // The window with the most hits, then its distinct pairs.
  const Hit* bestBegin = begin;
  const Hit* bestEnd = begin;
  const Hit* windowEnd = begin;
  for (const Hit* start = begin; start != end; ++start) {
    if (start != begin && start[-1].offset == start->offset) continue;
    while (windowEnd != end && windowEnd->offset < start->offset + kWindow) ++windowEnd;
    if (windowEnd - start > bestEnd - bestBegin) {
      bestBegin = start;
      bestEnd = windowEnd;
    }
  }
  PairMatch match;
  match.upload = begin->upload;
  match.matched = CountMoments(bestBegin, bestEnd, &match.matchedFrames);
  // The middle of the window's hits.
  int64_t sum = 0;
  for (const Hit* h = bestBegin; h != bestEnd; ++h) sum += h->offset;
  match.offset = int32_t(std::lround(double(sum) / double(bestEnd - bestBegin)));
  match.significance = PoissonTailSignificance(match.matched, mean);
  return match;
}

}  // namespace

double PoissonTailSignificance(int k, double mean) {
  if (k <= 0) return 0.0;
  // log P(X = j) for j = k, k+1, ... summed until the terms no longer count.
  const double logMean = std::log(mean);
  double logTerm = -mean + double(k) * logMean - std::lgamma(double(k) + 1.0);
  double sum = 1.0, term = 1.0;  // relative to the first term
  for (int j = k + 1; j < k + 1000; ++j) {
    term *= mean / double(j);
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  const double logTail = logTerm + std::log(sum);
  return std::max(0.0, -logTail / std::log(10.0));
}

PairEvidence WeighPairHits(const std::vector<QueryPair>& pairs,
                           const std::vector<Posting>& postings, size_t limit,
                           WorkBudget* budget) {
  PairEvidence evidence;
  std::vector<std::pair<uint32_t, int32_t>> byKey;
  byKey.reserve(pairs.size());
  for (const QueryPair& pair : pairs) byKey.emplace_back(pair.key, pair.frame);
  std::sort(byKey.begin(), byKey.end());
  byKey.erase(std::unique(byKey.begin(), byKey.end()), byKey.end());

  std::vector<Hit> hits;
  for (const Posting& posting : postings) {
    if (budget != nullptr && !budget->AllowsEvery(32768)) return evidence;
    auto it = std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(posting.key, INT32_MIN));
    for (; it != byKey.end() && it->first == posting.key; ++it) {
      if (hits.size() == kMaxPairHits) break;
      hits.push_back(Hit{posting.upload, posting.frame - it->second, it->second, posting.frame,
                         posting.key});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.upload, a.offset) < std::tie(b.upload, b.offset);
  });
  if (budget != nullptr && !budget->Allows()) return evidence;

  for (size_t i = 0; i < hits.size();) {
    size_t j = i;
    while (j < hits.size() && hits[j].upload == hits[i].upload) ++j;
    if (budget != nullptr && !budget->AllowsEvery(256)) return evidence;
    double offsets = 0.0;
    evidence.matches.push_back(WeighUpload(&hits[i], &hits[i] + (j - i), &offsets));
    evidence.hypotheses += size_t(offsets);
    i = j;
  }
  std::stable_sort(evidence.matches.begin(), evidence.matches.end(),
                   [](const PairMatch& a, const PairMatch& b) {
                     return a.significance > b.significance;
                   });
  if (evidence.matches.size() > limit) evidence.matches.resize(limit);
  return evidence;
}

int FindPairMatches(RecordStore& store, const std::vector<QueryPair>& pairs, size_t limit,
                    PairEvidence* evidence, std::string* error, WorkBudget* budget) {
  *evidence = PairEvidence{};
  if (pairs.empty()) return 0;
  std::vector<uint32_t> keys;
  keys.reserve(pairs.size());
  for (const QueryPair& pair : pairs) keys.push_back(pair.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Posting> postings;
  if (store.LookupPairKeys(keys, &postings) != 0) {
    *error = store.error();
    return -1;
  }
  if (budget != nullptr && !budget->Allows()) return 0;
  *evidence = WeighPairHits(pairs, postings, limit, budget);
  return 0;
}

}  // namespace harkwell_server
