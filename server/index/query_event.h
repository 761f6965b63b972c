// One event of a query fingerprint: its start frame in the query and, per block, the nearest
// codewords the analysis found (up to three, nearest first). A stored event knows only the
// nearest; the others let a query match a stored event whose block fell on a neighbouring
// codeword.
#pragma once

#include <cstdint>

#include "wire/record_format.h"

namespace harkwell_server {

constexpr int kMaxChoices = 3;

struct QueryEvent {
  int32_t frame;
  uint8_t choices[brek::zomelo::kCodewordsPerEvent][kMaxChoices];
  uint8_t choiceCount[brek::zomelo::kCodewordsPerEvent];  // 1 .. kMaxChoices
};

}  // namespace harkwell_server
