#include "server/index/candidate_votes.h"

#include <algorithm>
#include <unordered_set>

#include "server/index/event_keys.h"

namespace harkwell_server {

namespace {

bool KeyLess(const Posting& a, const Posting& b) { return a.key < b.key; }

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

std::vector<uint32_t> QueryKeys(const std::vector<QueryEvent>& positions) {
  std::vector<uint32_t> keys;
  for (const QueryEvent& position : positions) AddQueryKeys(position, &keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

Votes VoteForCandidates(const std::vector<QueryEvent>& positions, std::vector<Posting> postings,
                        size_t limit) {
  std::sort(postings.begin(), postings.end(), KeyLess);
  std::vector<Hit> hits;
  std::vector<uint32_t> keys;
  for (const QueryEvent& position : positions) {
    keys.clear();
    AddQueryKeys(position, &keys);
    for (uint32_t key : keys) {
      auto [first, last] =
          std::equal_range(postings.begin(), postings.end(), Posting{key, 0, 0}, KeyLess);
      for (auto p = first; p != last && hits.size() < kMaxHits; ++p) {
        hits.push_back(Hit{p->upload, p->frame - position.frame, p->frame, key});
      }
    }
  }
  // Each key of a stored event once per offset, however many positions led to it there.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

  Votes votes;
  std::vector<Candidate> best;  // per upload
  // Runs of one (upload, offset), in order.
  struct Run {
    int64_t upload;
    int32_t offset;
    const Hit* begin;
    const Hit* end;
  };
  std::vector<Run> runs;
  for (const Hit* h = hits.data(); h != hits.data() + hits.size();) {
    const Hit* end = h;
    while (end != hits.data() + hits.size() && end->upload == h->upload && end->offset == h->offset)
      ++end;
    runs.push_back(Run{h->upload, h->offset, h, end});
    h = end;
  }
  votes.hypotheses = runs.size();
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
    const int32_t count = WindowVotes(runsOf, &window, &counted);
    if (best.empty() || best.back().upload != run.upload) {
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
                   Votes* votes, std::string* error) {
  const std::vector<uint32_t> keys = QueryKeys(positions);
  std::vector<Posting> postings;
  if (store.LookupKeys(keys, &postings) != 0) {
    *error = store.error();
    return -1;
  }
  *votes = VoteForCandidates(positions, std::move(postings), limit);
  return 0;
}

}  // namespace harkwell_server
