// One track that a query was identified as.
#pragma once

#include <string>

namespace harkwell_server {

struct Match {
  std::string trackId;  // 16 lower-case hex digits
  std::string artist;
  std::string title;
  double score;   // the query events the track explains (alignment_score.h)
  double offset;  // seconds into the stored track where the query starts
};

}  // namespace harkwell_server
