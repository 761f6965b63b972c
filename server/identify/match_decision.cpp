/*
 * Chooses the answers from the scored tracks. It subtracts log10 of the hypothesis count from each
 * significance, keeps the tracks at or above kMinSignificance and sorts them best first. It then
 * drops each unconfirmed track that a confirmed one outdoes, groups the rest by recording using
 * their matched query frames, and emits at most kMaxMatches, each with a confidence.
 * CombinedSignificance is Fisher's method in -log10 form.
 */
#include "server/identify/match_decision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace harkwell_server {

namespace {

// Whether two tracks' matched events coincide: one recording under two IDs.
bool SameRecording(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  // Both lists must be sorted for lower_bound; DecideMatches sorts them first. A frame counts as
  // shared when the other list holds a frame within ±1. For example, {10,20} against {11,50}
  // shares 1 of 2, which meets 0.5.
  const std::vector<int32_t>& fewer = a.size() <= b.size() ? a : b;
  const std::vector<int32_t>& more = a.size() <= b.size() ? b : a;
  if (fewer.empty()) return false;
  size_t shared = 0;
  for (int32_t frame : fewer) {
    auto it = std::lower_bound(more.begin(), more.end(), frame - 1);
    shared += it != more.end() && *it <= frame + 1;
  }
  return double(shared) >= kSameRecordingShare * double(fewer.size());
}

}  // namespace

double CombinedSignificance(double a, double b) {
  // -2 ln(p1 p2) is chi-squared with 4 degrees of freedom: P = p1 p2 (1 - ln(p1 p2)).
  const double s = a + b;
  // For example, s = 4 gives log10(1 + 2.303·4) ≈ 1.01, so the result is about 2.99.
  return std::max(0.0, s - std::log10(1.0 + std::log(10.0) * s));
}

double Confidence(double significance) {
  // A significance equal to kSignificanceExcess gives 0.5, and each unit above it multiplies the
  // odds by 10.
  return 1.0 / (1.0 + std::pow(10.0, kSignificanceExcess - significance));
}

std::vector<Match> DecideMatches(std::vector<ScoredTrack> tracks, size_t hypotheses) {
  // A hypothesis count of 0 is treated as 1, which gives no allowance; 1000 hypotheses take 3 off.
  const double allowance = std::log10(double(std::max<size_t>(hypotheses, 1)));
  std::vector<ScoredTrack> answered;
  for (ScoredTrack& track : tracks) {
    track.significance -= allowance;
    if (track.significance >= kMinSignificance) answered.push_back(std::move(track));
  }
  std::stable_sort(answered.begin(), answered.end(), [](const ScoredTrack& a, const ScoredTrack& b) {
    return a.significance > b.significance;
  });
  for (ScoredTrack& track : answered) {
    std::sort(track.matchedFrames.begin(), track.matchedFrames.end());
  }
  // An unconfirmed answer stands only where no confirmed one is as good.
  const auto outdone = [&answered](const ScoredTrack& track) {
    if (track.match.confirmed) return false;
    return std::any_of(answered.begin(), answered.end(), [&track](const ScoredTrack& other) {
      return other.match.confirmed &&
             (other.significance >= track.significance ||
              other.match.trackId == track.match.trackId ||
              SameRecording(other.matchedFrames, track.matchedFrames));
    });
  };
  // Every verdict is computed before any track is moved, because moving would empty the
  // matchedFrames that the later checks read.
  std::vector<bool> out;
  for (const ScoredTrack& track : answered) out.push_back(outdone(track));
  std::vector<ScoredTrack> standing;
  for (size_t i = 0; i < answered.size(); ++i) {
    if (!out[i]) standing.push_back(std::move(answered[i]));
  }
  // Recordings in order of their best track, each recording's tracks together.
  std::vector<std::vector<const ScoredTrack*>> recordings;
  for (const ScoredTrack& track : standing) {
    // A track joins a group only by matching the group's first, and therefore best, track.
    auto same = std::find_if(recordings.begin(), recordings.end(), [&](const auto& recording) {
      return SameRecording(recording.front()->matchedFrames, track.matchedFrames);
    });
    if (same == recordings.end()) {
      recordings.push_back({&track});
    } else {
      same->push_back(&track);
    }
  }
  std::vector<Match> matches;
  for (const auto& recording : recordings) {
    for (const ScoredTrack* track : recording) {
      if (matches.size() == kMaxMatches) return matches;
      Match match = track->match;
      match.confidence = Confidence(track->significance);
      matches.push_back(std::move(match));
    }
  }
  return matches;
}

}  // namespace harkwell_server
