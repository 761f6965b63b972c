#include "server/identify/match_decision.h"

namespace harkwell_server {

double MinimumScore(size_t queryEvents) { return 3.0 + 0.1 * double(queryEvents); }

size_t ConvincingCount(const std::vector<double>& scores, size_t queryEvents) {
  const double minimum = MinimumScore(queryEvents);
  for (size_t k = 1; k <= scores.size() && k <= kMaxMatches; ++k) {
    if (scores[k - 1] < minimum || scores[k - 1] < kSameRecordingShare * scores[0]) return 0;
    const double next = k < scores.size() ? scores[k] : 0.0;
    if (scores[k - 1] >= kGapRatio * next) return k;
  }
  return 0;
}

}  // namespace harkwell_server
