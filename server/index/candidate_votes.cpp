#include "server/index/candidate_votes.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "server/index/event_keys.h"

namespace harkwell_server {

namespace {

// A stored event met at one offset, by one of its keys.
struct Hit {
  int64_t upload;
  int32_t offset;
  int32_t frame;  // the stored event's
  uint32_t key;
  auto operator<=>(const Hit&) const = default;
};

// The most hits a query may gather. The lookup bounds the postings; this bounds what a query
// whose positions all share a few heavy keys, each at its own frame, can make of them.
constexpr size_t kMaxHits = 4'000'000;
// The most hits of one key: far above what music makes (a key that ten positions of a held
// sound share, held by a thousand tracks), far below what a flood of one key does.
constexpr size_t kMaxHitsPerKey = 50'000;
// The rows of one key that one record contributes: a part played again, not a sound held.
constexpr int32_t kMaxRowsOfOneRecord = 8;

// The votes of a window of up to three runs of hits (one offset and those beside it): its
// distinct stored events, an event that shares a key with one already counted (a repeat, or a
// near repeat, of it) counting nothing.
int32_t WindowVotes(const Hit* const (&runs)[3][2], std::vector<const Hit*>* window,
                    std::unordered_set<uint32_t>* counted) {
  window->clear();
  for (const auto& run : runs) {
    for (const Hit* h = run[0]; h != run[1]; ++h) window->push_back(h);
  }
  std::sort(window->begin(), window->end(), [](const Hit* a, const Hit* b) {
    return a->frame != b->frame ? a->frame < b->frame : a->key < b->key;
  });
  counted->clear();
  int32_t votes = 0;
  for (size_t i = 0; i < window->size();) {
    size_t end = i;
    bool repeat = false;
    while (end < window->size() && (*window)[end]->frame == (*window)[i]->frame) {
      repeat = repeat || counted->count((*window)[end]->key) > 0;
      ++end;
    }
    if (!repeat) {
      ++votes;
      for (size_t j = i; j < end; ++j) counted->insert((*window)[j]->key);
    }
    i = end;
  }
  return votes;
}

}  // namespace

std::vector<KeyUse> KeyUses(const std::vector<QueryEvent>& positions) {
  std::vector<KeyUse> uses;
  std::vector<uint32_t> keys;
  // Every position's nearest keys; the others of every stride-th position, the stride as
  // small as the budget allows.
  size_t others = 0;
  for (const QueryEvent& position : positions) {
    keys.clear();
    AddQueryKeys(position, &keys, false);
    for (uint32_t key : keys) uses.push_back(KeyUse{key, position.frame});
    const size_t nearest = keys.size();
    keys.clear();
    AddQueryKeys(position, &keys, true);
    others += keys.size() - nearest;
  }
  const size_t room = kKeyUseBudget > uses.size() ? kKeyUseBudget - uses.size() : 0;
  const size_t stride = others <= room ? 1 : room == 0 ? 0 : (others + room - 1) / room;
  for (size_t i = 0; stride > 0 && i < positions.size(); i += stride) {
    keys.clear();
    AddQueryKeys(positions[i], &keys, true);
    for (uint32_t key : keys) uses.push_back(KeyUse{key, positions[i].frame});
  }
  std::sort(uses.begin(), uses.end());
  uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
  return uses;
}

std::vector<uint32_t> QueryKeys(const std::vector<KeyUse>& uses) {
  std::vector<uint32_t> keys;
  for (const KeyUse& use : uses) {
    if (keys.empty() || keys.back() != use.key) keys.push_back(use.key);
  }
  return keys;
}

Votes VoteForCandidates(const std::vector<QueryEvent>& positions, std::vector<Posting> postings,
                        size_t limit, WorkBudget* budget) {
  return VoteForCandidates(KeyUses(positions), std::move(postings), limit, budget);
}

Votes VoteForCandidates(const std::vector<KeyUse>& uses, std::vector<Posting> postings,
                        size_t limit, WorkBudget* budget) {
  // The budget is looked at whenever about kWorkPerCheck hits have been made or weighed since
  // it was last: the clock costs about what a few hundred hits do, and no key, run or window
  // is more than a bounded piece of work.
  constexpr size_t kWorkPerCheck = 1 << 15;
  size_t work = 0;
  auto allows = [budget, &work](size_t done) {
    work += done;
    if (budget == nullptr || work < kWorkPerCheck) return budget == nullptr || !budget->spent();
    work = 0;
    return budget->Allows();
  };
  // The uses and the postings, both in key order, joined key by key. Of a key, a record's
  // first kMaxRowsOfOneRecord rows count (more are one sound repeated, or a record made to
  // gather hits), and the rows, earliest uploads first, only while the hits the key makes stay
  // within kMaxHitsPerKey: a key that many positions share, and many records hold, is no
  // evidence worth its cost.
  std::sort(postings.begin(), postings.end(), [](const Posting& a, const Posting& b) {
    return std::tie(a.key, a.upload, a.frame) < std::tie(b.key, b.upload, b.frame);
  });
  std::vector<Hit> hits;
  std::vector<const Posting*> rows;
  // The hits and runs are reserved before they grow: a query cannot build more than the
  // memory its budget allows.
  MemoryHold held(budget);
  auto use = uses.begin();
  for (auto p = postings.begin(); p != postings.end() && hits.size() < kMaxHits;) {
    if (!allows(64)) return Votes{};
    auto pEnd = p;
    while (pEnd != postings.end() && pEnd->key == p->key) ++pEnd;
    while (use != uses.end() && use->key < p->key) ++use;
    auto useEnd = use;
    while (useEnd != uses.end() && useEnd->key == p->key) ++useEnd;
    const size_t users = size_t(useEnd - use);
    const size_t allowed = users == 0 ? 0 : std::max<size_t>(1, kMaxHitsPerKey / users);
    rows.clear();
    int32_t ofRecord = 0;
    for (auto q = p; q != pEnd && rows.size() < allowed; ++q) {
      ofRecord = (q != p && (q - 1)->upload == q->upload) ? ofRecord + 1 : 0;
      if (ofRecord < kMaxRowsOfOneRecord) rows.push_back(&*q);
    }
    if (!allows(users * rows.size())) return Votes{};
    const size_t wanted = std::min(kMaxHits, hits.size() + users * rows.size());
    if (wanted > hits.capacity()) {
      const size_t room = std::min(kMaxHits, std::max(wanted, 2 * hits.capacity()));
      if (!held.Resize(room * sizeof(Hit))) return Votes{};
      hits.reserve(room);
    }
    for (auto u = use; u != useEnd; ++u) {
      for (const Posting* q : rows) {
        if (hits.size() == kMaxHits) break;
        hits.push_back(Hit{q->upload, q->frame - u->frame, q->frame, q->key});
      }
    }
    p = pEnd;
  }
  // Each key of a stored event once per offset, however many positions led to it there.
  if (budget != nullptr && !budget->Allows()) return Votes{};
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  if (budget != nullptr && !budget->Allows()) return Votes{};

  Votes votes;
  std::vector<Candidate> best;  // per upload
  // Runs of one (upload, offset), in order.
  struct Run {
    int64_t upload;
    int32_t offset;
    const Hit* begin;
    const Hit* end;
  };
  size_t runCount = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    runCount +=
        i == 0 || hits[i].upload != hits[i - 1].upload || hits[i].offset != hits[i - 1].offset;
  }
  if (!held.Resize(hits.capacity() * sizeof(Hit) + runCount * sizeof(Run))) return Votes{};
  std::vector<Run> runs;
  runs.reserve(runCount);
  for (const Hit* h = hits.data(); h != hits.data() + hits.size();) {
    const Hit* end = h;
    while (end != hits.data() + hits.size() && end->upload == h->upload && end->offset == h->offset)
      ++end;
    runs.push_back(Run{h->upload, h->offset, h, end});
    h = end;
  }
  votes.hypotheses = runs.size();
  votes.hits = hits.size();
  std::vector<const Hit*> window;
  std::unordered_set<uint32_t> counted;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    // The stored events met at this offset and those either side, each once.
    const Hit* runsOf[3][2] = {{run.begin, run.end}, {nullptr, nullptr}, {nullptr, nullptr}};
    if (i > 0 && runs[i - 1].upload == run.upload && runs[i - 1].offset == run.offset - 1) {
      runsOf[1][0] = runs[i - 1].begin;
      runsOf[1][1] = runs[i - 1].end;
    }
    if (i + 1 < runs.size() && runs[i + 1].upload == run.upload &&
        runs[i + 1].offset == run.offset + 1) {
      runsOf[2][0] = runs[i + 1].begin;
      runsOf[2][1] = runs[i + 1].end;
    }
    // A window can have no more votes than hits: most windows hold a hit or two, and need not
    // be counted exactly once the upload has a better one.
    const bool firstOfUpload = best.empty() || best.back().upload != run.upload;
    size_t bound = 0;
    for (const auto& r : runsOf) bound += size_t(r[1] - r[0]);
    if (!allows(1 + bound)) return Votes{};
    if (!firstOfUpload && bound <= size_t(best.back().votes)) continue;
    const int32_t count = WindowVotes(runsOf, &window, &counted);
    if (firstOfUpload) {
      best.push_back(Candidate{run.upload, run.offset, count});
    } else if (count > best.back().votes) {
      best.back() = Candidate{run.upload, run.offset, count};
    }
  }
  std::stable_sort(best.begin(), best.end(),
                   [](const Candidate& a, const Candidate& b) { return a.votes > b.votes; });
  if (best.size() > limit) best.resize(limit);
  votes.candidates = std::move(best);
  return votes;
}

int FindCandidates(RecordStore& store, const std::vector<QueryEvent>& positions, size_t limit,
                   Votes* votes, std::string* error, WorkBudget* budget) {
  const std::vector<KeyUse> uses = KeyUses(positions);
  std::vector<uint32_t> keys = QueryKeys(uses);
  std::vector<Posting> postings;
  if (store.LookupKeys(keys, &postings) != 0) {
    *error = store.error();
    return -1;
  }
  // The rows the store returned are counted before anything is built from them, and until the
  // votes are done.
  MemoryHold held(budget);
  if (!held.Resize(postings.capacity() * sizeof(Posting)) ||
      (budget != nullptr && !budget->Allows())) {
    *votes = Votes{};
    return 0;
  }
  *votes = VoteForCandidates(uses, std::move(postings), limit, budget);
  return 0;
}

}  // namespace harkwell_server
