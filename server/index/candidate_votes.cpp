#include "server/index/candidate_votes.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "server/index/event_keys.h"

namespace harkwell_server {

namespace {

bool KeyLess(const Posting& a, const Posting& b) { return a.key < b.key; }

// An upload at one time offset.
struct Bin {
  int64_t upload;
  int32_t offset;
  bool operator==(const Bin&) const = default;
};

struct BinHash {
  size_t operator()(const Bin& bin) const {
    return std::hash<uint64_t>()(uint64_t(bin.upload) * 0x9E3779B97F4A7C15u ^ uint32_t(bin.offset));
  }
};

// The most bins a query may open. The lookup bounds the postings; this bounds what a query
// whose events all share a few heavy keys, each at its own frame, can make of them.
constexpr size_t kMaxBins = 4'000'000;

}  // namespace

void VoteForCandidates(const std::vector<QueryEvent>& query, std::vector<Posting> postings,
                       size_t limit, std::vector<Candidate>* candidates) {
  candidates->clear();
  std::sort(postings.begin(), postings.end(), KeyLess);
  // Events vote in turn, so remembering which event voted last in a bin is enough to give
  // each event one vote there, however many of its keys lead to it.
  struct Votes {
    int32_t votes = 0;
    int64_t last = -1;
  };
  std::unordered_map<Bin, Votes, BinHash> bins;
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < query.size(); ++i) {
    keys.clear();
    AddQueryKeys(query[i], &keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (uint32_t key : keys) {
      auto [first, last] =
          std::equal_range(postings.begin(), postings.end(), Posting{key, 0, 0}, KeyLess);
      for (auto p = first; p != last; ++p) {
        const int32_t offset = p->frame - query[i].frame;
        for (int32_t bin = offset - 1; bin <= offset + 1; ++bin) {
          auto found = bins.find(Bin{p->upload, bin});
          if (found == bins.end()) {
            if (bins.size() >= kMaxBins) continue;
            found = bins.emplace(Bin{p->upload, bin}, Votes{}).first;
          }
          Votes& votes = found->second;
          if (votes.last != int64_t(i)) {
            votes.last = int64_t(i);
            ++votes.votes;
          }
        }
      }
    }
  }
  std::vector<Candidate> all;
  for (const auto& [bin, votes] : bins) {
    if (votes.votes >= kMinCandidateVotes) {
      all.push_back(Candidate{bin.upload, bin.offset, votes.votes});
    }
  }
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    if (a.upload != b.upload) return a.upload < b.upload;
    return a.offset < b.offset;
  });
  for (const Candidate& c : all) {
    if (candidates->size() >= limit) break;
    bool near = false;
    for (const Candidate& chosen : *candidates) {
      near = near || (chosen.upload == c.upload && std::abs(chosen.offset - c.offset) <= 2);
    }
    if (!near) candidates->push_back(c);
  }
}

int FindCandidates(RecordStore& store, const std::vector<QueryEvent>& query, size_t limit,
                   std::vector<Candidate>* candidates, std::string* error) {
  std::vector<uint32_t> keys;
  for (const QueryEvent& event : query) AddQueryKeys(event, &keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Posting> postings;
  if (store.LookupKeys(keys, &postings) != 0) {
    *error = store.error();
    return -1;
  }
  VoteForCandidates(query, std::move(postings), limit, candidates);
  return 0;
}

}  // namespace harkwell_server
