#include "server/index/pair_evidence.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace harkwell_server {

namespace {

using brek::zomelo::QueryPair;

// A window spans this many offsets: the true one and one either side.
constexpr int kWindow = 3;

// A hit of one upload (the upload is known from the group it is in).
struct Hit {
  int32_t offset;
  int32_t queryFrame;
  int32_t storedFrame;
};

// Frames a frame apart are one: the clip's analysis at several phases finds one peak on
// neighbouring frames.
size_t MergedCount(std::vector<int32_t>* frames) {
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  size_t count = 0;
  for (size_t i = 0; i < frames->size(); ++i)
    count += i == 0 || (*frames)[i] > (*frames)[i - 1] + 1;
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
PairMatch WeighUpload(int64_t upload, const Hit* begin, const Hit* end, double* offsets) {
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
  *offsets =
      std::max(double(storedMax - storedMin) + double(queryMax - queryMin) + 1.0, double(kWindow));
  // The chance meetings of a moment of the clip with one of the track, at any offset.
  std::vector<uint64_t> meetings;
  meetings.reserve(size_t(end - begin));
  for (const Hit* h = begin; h != end; ++h) {
    meetings.push_back(uint64_t(uint32_t(h->queryFrame)) << 32 | uint32_t(h->storedFrame));
  }
  std::sort(meetings.begin(), meetings.end());
  meetings.erase(std::unique(meetings.begin(), meetings.end()), meetings.end());
  const double mean = double(kWindow) * double(meetings.size()) / *offsets;

  // The window with the most hits, then its moments.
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
  match.upload = upload;
  match.matched = CountMoments(bestBegin, bestEnd, &match.matchedFrames);
  // The middle of the window's hits.
  int64_t sum = 0;
  for (const Hit* h = bestBegin; h != bestEnd; ++h) sum += h->offset;
  match.offset = int32_t(std::lround(double(sum) / double(bestEnd - bestBegin)));
  match.significance = PoissonTailSignificance(match.matched, mean);
  return match;
}

using KeyFrames = std::vector<std::pair<uint32_t, int32_t>>;

// The query's frames of `key` in `byKey` (sorted): [QueryFramesOf, QueryFramesEnd).
KeyFrames::const_iterator QueryFramesOf(const KeyFrames& byKey, uint32_t key) {
  return std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(key, INT32_MIN));
}
KeyFrames::const_iterator QueryFramesEnd(const KeyFrames& byKey, uint32_t key) {
  return std::upper_bound(byKey.begin(), byKey.end(), std::make_pair(key, INT32_MAX));
}

}  // namespace

double PoissonTailSignificance(int k, double mean) {
  if (k <= 0) return 0.0;
  const double logMean = std::log(mean);
  if (double(k) <= mean) {
    // The tail is most of the distribution: one less what lies below k, whose terms shrink
    // towards j = 0 (summing the tail's rising terms instead could overflow).
    double below = 0.0, logTerm = -mean;
    for (int j = 0; j < k; ++j) {
      below += std::exp(logTerm);
      logTerm += logMean - std::log(double(j + 1));
    }
    return std::max(0.0, -std::log10(std::max(1.0 - below, 1e-300)));
  }
  // log P(X = j) for j = k, k+1, ... summed until the terms no longer count: each is less
  // than the one before.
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
                           const std::vector<Posting>& postings, size_t limit, WorkBudget* budget) {
  PairEvidence evidence;
  KeyFrames byKey;
  byKey.reserve(pairs.size());
  for (const QueryPair& pair : pairs) byKey.emplace_back(pair.key, pair.frame);
  std::sort(byKey.begin(), byKey.end());
  byKey.erase(std::unique(byKey.begin(), byKey.end()), byKey.end());
  // The earliest kMaxQueryFramesPerKey frames of each key.
  size_t kept = 0, run = 0;
  for (size_t i = 0; i < byKey.size(); ++i) {
    const auto entry = byKey[i];
    run = kept > 0 && byKey[kept - 1].first == entry.first ? run + 1 : 0;
    if (run < kMaxQueryFramesPerKey) byKey[kept++] = entry;
  }
  byKey.resize(kept);

  // The hits grouped by upload (a bucket each, filled in two passes), then each group in
  // offset order: many small sorts instead of one large one.
  std::unordered_map<int64_t, uint32_t> groupOf;
  std::vector<int64_t> uploads;
  // The groups and hits are reserved before they are made: a query cannot build more than the
  // memory its budget allows.
  MemoryHold held(budget);
  if (!held.Resize(postings.size() * sizeof(uint32_t))) return evidence;
  std::vector<uint32_t> postingGroup(postings.size());
  std::vector<size_t> groupEnd;
  size_t total = 0;
  for (size_t p = 0; p < postings.size(); ++p) {
    if (budget != nullptr && !budget->AllowsEvery(32768)) return evidence;
    const Posting& posting = postings[p];
    const size_t count = std::min(size_t(std::distance(QueryFramesOf(byKey, posting.key),
                                                       QueryFramesEnd(byKey, posting.key))),
                                  kMaxPairHits - total);
    const auto [group, added] = groupOf.try_emplace(posting.upload, uint32_t(uploads.size()));
    if (added) {
      uploads.push_back(posting.upload);
      groupEnd.push_back(0);
    }
    postingGroup[p] = group->second;
    groupEnd[group->second] += count;
    total += count;
  }
  if (!held.Resize(postings.size() * sizeof(uint32_t) + total * sizeof(Hit) +
                   groupEnd.size() * 2 * sizeof(size_t))) {
    return evidence;
  }
  for (size_t g = 1; g < groupEnd.size(); ++g) groupEnd[g] += groupEnd[g - 1];
  std::vector<size_t> next(groupEnd.size());
  for (size_t g = 0; g < next.size(); ++g) next[g] = g == 0 ? 0 : groupEnd[g - 1];
  std::vector<Hit> hits(total);
  evidence.hits = total;
  for (size_t p = 0; p < postings.size(); ++p) {
    if (budget != nullptr && !budget->AllowsEvery(32768)) return evidence;
    const Posting& posting = postings[p];
    size_t& at = next[postingGroup[p]];
    const auto end = QueryFramesEnd(byKey, posting.key);
    for (auto it = QueryFramesOf(byKey, posting.key); it != end && at < groupEnd[postingGroup[p]];
         ++it) {
      hits[at++] = Hit{posting.frame - it->second, it->second, posting.frame};
    }
  }
  if (budget != nullptr && !budget->Allows()) return evidence;

  for (size_t g = 0; g < uploads.size(); ++g) {
    if (budget != nullptr && !budget->AllowsEvery(256)) return evidence;
    Hit* begin = hits.data() + (g == 0 ? 0 : groupEnd[g - 1]);
    Hit* end = hits.data() + groupEnd[g];
    if (begin == end) continue;
    std::sort(begin, end, [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    double offsets = 0.0;
    evidence.matches.push_back(WeighUpload(uploads[g], begin, end, &offsets));
    evidence.hypotheses += size_t(offsets);
  }
  std::sort(evidence.matches.begin(), evidence.matches.end(),
            [](const PairMatch& a, const PairMatch& b) {
              return a.significance != b.significance ? a.significance > b.significance
                                                      : a.upload < b.upload;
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
  // The rows the store returned are counted before anything is built from them.
  MemoryHold held(budget);
  if (!held.Resize(postings.capacity() * sizeof(Posting))) return 0;
  if (budget != nullptr && !budget->Allows()) return 0;
  *evidence = WeighPairHits(pairs, postings, limit, budget);
  return 0;
}

}  // namespace harkwell_server
