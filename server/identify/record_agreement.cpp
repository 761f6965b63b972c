/*
 * Judges whether two event records are one recording. The opening kAgreementFrames of the first
 * record become exact query events, and the whole second record becomes postings as the index
 * would store them. The votes pick the single best offset, and the alignment at that offset is
 * judged against kMinSignificance after subtracting log10 of the offsets tried.
 */
#include "server/identify/record_agreement.h"

#include <algorithm>
#include <cmath>

#include "server/identify/match_decision.h"
#include "server/index/alignment_evidence.h"
#include "server/index/candidate_votes.h"
#include "server/index/event_keys.h"

namespace harkwell_server {

RecordAgreement CompareRecords(const std::vector<RecordEvent>& first,
                               const std::vector<RecordEvent>& second) {
  RecordAgreement result;
  // An empty record gives agree false and significance 0.
  if (first.empty() || second.empty()) return result;
  // The first record's opening stretch as a query of onset events, each block known exactly.
  std::vector<QueryEvent> positions;
  // The window is measured from the first record's first event and computed in int64_t; for a
  // first event at frame 100, events starting before 7852 are taken.
  const int64_t end = int64_t(first.front().startFrame) + kAgreementFrames;
  for (const RecordEvent& event : first) {
    // The break relies on `first` being in increasing start frame.
    if (event.startFrame >= end) break;
    QueryEvent position{};
    position.frame = event.startFrame;
    for (int b = 0; b < brek::zomelo::kCodewordsPerEvent; ++b) {
      position.choices[b][0] = event.codewords[b];
      position.choiceCount[b] = 1;
    }
    positions.push_back(position);
  }
  // The second record as the index would hold it.
  std::vector<Posting> postings;
  postings.reserve(second.size() * kKeyFamilies);
  for (const RecordEvent& event : second) {
    for (int family = 0; family < kKeyFamilies; ++family) {
      // Every event is posted under each key family, with upload 0, because only one record is
      // indexed.
      postings.push_back(Posting{EventKey(family, event.codewords), 0, event.startFrame});
    }
  }
  // Only the best candidate is kept, so a single offset is aligned.
  const Votes votes = VoteForCandidates(positions, std::move(postings), 1);
  if (votes.candidates.empty()) return result;
  const Alignment alignment =
      QueryAgreement(positions).Align(second, votes.candidates.front().offset);
  result.significance =
      alignment.significance - std::log10(double(std::max<size_t>(votes.hypotheses, 1)));
  result.agree = result.significance >= kMinSignificance;
  return result;
}

}  // namespace harkwell_server
