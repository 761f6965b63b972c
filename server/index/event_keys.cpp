#include "server/index/event_keys.h"

namespace harkwell_server {

using brek::zomelo::kCodewordsPerEvent;

uint32_t EventKey(int family, const uint8_t* codewords) {
  uint32_t key = uint32_t(family);
  for (int block = 0; block < kCodewordsPerEvent; ++block) {
    if (block != family) key = key << 8 | codewords[block];
  }
  return key;
}

void AddIndexEntries(const CheckedRecord& record, std::vector<IndexEntry>* entries) {
  entries->reserve(entries->size() + record.events.size() * kKeyFamilies);
  for (const RecordEvent& event : record.events) {
    for (int family = 0; family < kKeyFamilies; ++family) {
      entries->push_back(IndexEntry{EventKey(family, event.codewords), event.startFrame});
    }
  }
}

void AddQueryKeys(const QueryEvent& event, std::vector<uint32_t>* keys) {
  for (int family = 0; family < kKeyFamilies; ++family) {
    // The three blocks this family keeps, and one choice of codeword in each.
    int blocks[3];
    int n = 0;
    for (int block = 0; block < kCodewordsPerEvent; ++block) {
      if (block != family) blocks[n++] = block;
    }
    uint8_t codewords[kCodewordsPerEvent] = {};
    for (int i = 0; i < event.choiceCount[blocks[0]]; ++i) {
      codewords[blocks[0]] = event.choices[blocks[0]][i];
      for (int j = 0; j < event.choiceCount[blocks[1]]; ++j) {
        codewords[blocks[1]] = event.choices[blocks[1]][j];
        for (int k = 0; k < event.choiceCount[blocks[2]]; ++k) {
          codewords[blocks[2]] = event.choices[blocks[2]][k];
          keys->push_back(EventKey(family, codewords));
        }
      }
    }
  }
}

}  // namespace harkwell_server
