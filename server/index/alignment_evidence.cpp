/*
 * Builds, once per query, a frame bitset for each block and codeword the query offers, then scores
 * one stored upload at an offset: each stored event is tested against every query position at
 * once, its chance agreement is measured on the clip's other positions, and Fisher's method
 * combines the distinct events' chances into a significance.
 */
#include "server/index/alignment_evidence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace harkwell_server {

namespace {

using brek::zomelo::kCodewordsPerEvent;

// log10 of P(X >= x) for X chi-squared with 2n degrees of freedom: Fisher's combination of n
// independent chances whose logarithms sum to -x / 2. The series e^(-h) sum_{i<n} h^i / i!
// (h = x / 2) is summed in logarithms, so that it holds for any n and x.
double FisherTailLog10(double x, size_t n) {
  if (n == 0 || x <= 0.0) return 0.0;
  const double h = x / 2.0;
  const double logH = std::log(h);
  double largest = -INFINITY;
  std::vector<double> terms(n);
  for (size_t i = 0; i < n; ++i) {
    // Term i is log(h^i / i!), summed relative to the largest term so the exponentials neither
    // overflow nor underflow; for n 2 and x 4, h is 2, the tail is e^-2 * 3 ≈ 0.406 and the result
    // about -0.39.
    terms[i] = double(i) * logH - std::lgamma(double(i) + 1.0);
    largest = std::max(largest, terms[i]);
  }
  double sum = 0.0;
  for (double term : terms) sum += std::exp(term - largest);
  return std::min(0.0, (-h + largest + std::log(sum)) / std::log(10.0));
}

}  // namespace

QueryAgreement::QueryAgreement(const std::vector<QueryEvent>& positions)
    : slot_(size_t(kCodewordsPerEvent) * 256, -1) {
  if (positions.empty()) return;
  int32_t last = positions.front().frame;
  first_ = positions.front().frame;
  for (const QueryEvent& p : positions) {
    first_ = std::min(first_, p.frame);
    last = std::max(last, p.frame);
  }
  frames_ = last - first_ + 1;
  // Bits span first_ to last inclusive, rounded up to 64-bit words: frames 10 to 139 give frames_
  // 130 and words_ 3.
  words_ = (size_t(frames_) + 63) / 64;
  present_.assign(words_ * kCodewordsPerEvent, 0);
  int32_t slots = 0;
  for (const QueryEvent& p : positions) {
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      for (int i = 0; i < p.choiceCount[b]; ++i) {
        int32_t& slot = slot_[size_t(b) * 256 + p.choices[b][i]];
        // A slot is assigned only at a codeword's first appearance, so repeated choices share one
        // bitset.
        if (slot < 0) slot = slots++;
      }
    }
  }
  agreeing_.assign(words_ * size_t(slots), 0);
  for (const QueryEvent& p : positions) {
    const size_t bit = size_t(p.frame - first_);
    const Word mask = Word(1) << (bit % 64);
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      if (p.choiceCount[b] == 0) continue;
      present_[size_t(b) * words_ + bit / 64] |= mask;
      for (int i = 0; i < p.choiceCount[b]; ++i) {
        const int32_t slot = slot_[size_t(b) * 256 + p.choices[b][i]];
        agreeing_[size_t(slot) * words_ + bit / 64] |= mask;
      }
    }
  }
}

const QueryAgreement::Word* QueryAgreement::Agreeing(int block, uint8_t codeword) const {
  const int32_t slot = slot_[size_t(block) * 256 + codeword];
  return slot < 0 ? nullptr : &agreeing_[size_t(slot) * words_];
}

Alignment QueryAgreement::Align(const std::vector<RecordEvent>& stored, int32_t offset) const {
  Alignment result;
  if (frames_ == 0) return result;
  auto bitAt = [&](const Word* set, int64_t frame) {
    const int64_t bit = frame - first_;
    if (set == nullptr || bit < 0 || bit >= frames_) return false;
    return ((set[bit / 64] >> (bit % 64)) & 1) != 0;
  };

  // The distinct stored events of the span: their chance (as a natural logarithm) and whether
  // they matched; identical ones keep their best.
  struct Distinct {
    double logChance;
    bool matched;
  };
  std::unordered_map<uint64_t, Distinct> distinct;
  double offsetSum = 0.0;
  std::vector<Word> base(words_), asWell(words_);

  // The search starts one frame before the query's first frame in stored time, so an event a frame
  // early still meets the first position; the loop ends one frame past the span.
  const int64_t from = int64_t(first_) - 1 + offset;
  auto it = std::lower_bound(stored.begin(), stored.end(), from,
                             [](const RecordEvent& e, int64_t frame) { return e.startFrame < frame; });
  for (; it != stored.end() && int64_t(it->startFrame) - offset <= int64_t(first_) + frames_;
       ++it) {
    const RecordEvent& event = *it;
    const int64_t t0 = int64_t(event.startFrame) - offset;
    unsigned mask = 0;
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      const Word* present = &present_[size_t(b) * words_];
      if (bitAt(present, t0 - 1) || bitAt(present, t0) || bitAt(present, t0 + 1)) mask |= 1u << b;
    }
    const int covered = std::popcount(mask);
    // Events the clip covers in fewer than two blocks give no evidence and are not even entered as
    // distinct.
    if (covered < 2) continue;
    const Word* agreeing[kCodewordsPerEvent] = {};
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      if (mask >> b & 1) agreeing[b] = Agreeing(b, event.codewords[b]);
    }
    int agreement = 0;
    int64_t bestFrame = t0;
    // The expected frame is tried first and only a strictly larger count replaces it, so ties keep
    // t0.
    for (int64_t t : {t0, t0 - 1, t0 + 1}) {
      int a = 0;
      for (int b = 0; b < kCodewordsPerEvent; ++b) a += bitAt(agreeing[b], t);
      if (a > agreement) {
        agreement = a;
        bestFrame = t;
      }
    }
    double logChance = 0.0;
    if (agreement >= 2) {
      // The alignments elsewhere where the covered blocks are all known, and those where the
      // event agrees as well within a frame either side.
      for (size_t w = 0; w < words_; ++w) {
        Word all = ~Word(0);
        Word c0 = 0, c1 = 0, c2 = 0;
        for (int b = 0; b < kCodewordsPerEvent; ++b) {
          if (!(mask >> b & 1)) continue;
          all &= present_[size_t(b) * words_ + w];
          const Word x = agreeing[b] != nullptr ? agreeing[b][w] : 0;
          // c0, c1 and c2 count agreeing covered blocks per frame in parallel: c0 the ones bit, c1
          // the twos bit, c2 set for four or more; for agreement 2 a frame needs c1 or c2, for 3
          // c1 and c0 or c2, otherwise c2.
          const Word carry0 = c0 & x;
          c0 ^= x;
          const Word carry1 = c1 & carry0;
          c1 ^= carry0;
          c2 |= carry1;
        }
        base[w] = all;
        asWell[w] = agreement == 2 ? (c1 | c2) : agreement == 3 ? ((c1 & c0) | c2) : c2;
      }
      for (int64_t t = t0 - kNearFrames; t <= t0 + kNearFrames; ++t) {
        const int64_t bit = t - first_;
        // Positions within kNearFrames of the event's own are removed from the sample, as they
        // overlap it.
        if (bit >= 0 && bit < frames_) base[size_t(bit) / 64] &= ~(Word(1) << (bit % 64));
      }
      size_t positions = 0, agreeingPositions = 0;
      for (size_t w = 0; w < words_; ++w) {
        const Word previous = w > 0 ? asWell[w - 1] : 0, next = w + 1 < words_ ? asWell[w + 1] : 0;
        // Shifting by one bit with carries from the neighbouring words lets an agreement a frame
        // either side count.
        const Word dilated = asWell[w] | asWell[w] << 1 | previous >> 63 | asWell[w] >> 1 | next << 63;
        positions += size_t(std::popcount(base[w]));
        agreeingPositions += size_t(std::popcount(dilated & base[w]));
      }
      // With 3 agreeing positions out of 99 sampled, the chance is (3 + 0.5) / 100 = 0.035;
      // kNullPrior keeps it above zero when none agree.
      logChance = std::log(std::min(1.0, (double(agreeingPositions) + kNullPrior) / double(positions + 1)));
    }
    const bool matched = agreement >= std::min(3, covered);
    // The key packs the mask and the covered codewords, so identical events share one entry.
    uint64_t key = mask;
    for (int b = 0; b < kCodewordsPerEvent; ++b) {
      key = key << 8 | ((mask >> b & 1) ? event.codewords[b] : 0);
    }
    auto [entry, added] = distinct.try_emplace(key, Distinct{logChance, matched});
    if (!added) {
      // A repeat keeps the smaller chance and adds a match only when no earlier copy matched.
      entry->second.logChance = std::min(entry->second.logChance, logChance);
      if (entry->second.matched || !matched) continue;
      entry->second.matched = true;
    }
    if (matched) {
      ++result.matched;
      offsetSum += double(int64_t(event.startFrame) - bestFrame);
      result.matchedFrames.push_back(int32_t(bestFrame));
    }
  }
  double sum = 0.0;
  for (const auto& [key, d] : distinct) sum += d.logChance;
  // -2 times the summed log chances of n distinct events is tested as chi-squared with 2n degrees;
  // one event with chance 0.01 gives x ≈ 9.21 and significance 2.
  result.significance = -FisherTailLog10(-2.0 * sum, distinct.size());
  result.offset = result.matched > 0 ? offsetSum / result.matched : double(offset);
  return result;
}

}  // namespace harkwell_server
