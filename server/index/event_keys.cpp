/*
 * Builds the event index's 32-bit keys. Each family leaves one block out and packs the other three
 * codewords below the family number. A stored record gets one row per family for each event. A
 * query gets the keys of its nearest codewords and, if asked, variants where exactly one kept
 * block takes another choice.
 */
#include "server/index/event_keys.h"

namespace harkwell_server {

using brek::zomelo::kCodewordsPerEvent;

uint32_t EventKey(int family, const uint8_t* codewords) {
  uint32_t key = uint32_t(family);
  for (int block = 0; block < kCodewordsPerEvent; ++block) {
    // Packs in block order: family 2 with codewords a, b, c, d gives 2<<24 | a<<16 | b<<8 | d.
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

void AddQueryKeys(const QueryEvent& event, std::vector<uint32_t>* keys, bool others) {
  for (int family = 0; family < kKeyFamilies; ++family) {
    uint8_t codewords[kCodewordsPerEvent] = {};
    bool present = true;
    for (int block = 0; block < kCodewordsPerEvent; ++block) {
      if (block == family) continue;
      // Only the three kept blocks must have a choice; the left-out block may be empty.
      present = present && event.choiceCount[block] > 0;
      codewords[block] = event.choices[block][0];
    }
    if (!present) continue;
    keys->push_back(EventKey(family, codewords));
    if (!others) continue;
    for (int block = 0; block < kCodewordsPerEvent; ++block) {
      if (block == family) continue;
      const uint8_t nearest = codewords[block];
      for (int i = 1; i < event.choiceCount[block]; ++i) {
        codewords[block] = event.choices[block][i];
        keys->push_back(EventKey(family, codewords));
      }
      // Restored so the next block's variants differ from the nearest key in one block only.
      codewords[block] = nearest;
    }
  }
}

}  // namespace harkwell_server
