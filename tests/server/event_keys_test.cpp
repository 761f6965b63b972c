/*
 * Tests the index keys built from events. EventKey packs a family number and the three codewords
 * that family keeps into 32 bits, AddIndexEntries gives a stored event one key per family, and
 * AddQueryKeys builds a query's keys from its ranked codeword choices. Helpers reduce both sides
 * to key sets, and the number of keys shared stands for whether a lookup would find the stored
 * event.
 */
#include "server/index/event_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace harkwell_server {
namespace {

// Block b gets choices[b] as its ranked choices, nearest first, and an empty list gives that block
// no choice.
QueryEvent Query(std::vector<std::vector<uint8_t>> choices, int frame = 0) {
  QueryEvent event{};
  event.frame = frame;
  for (int b = 0; b < 4; ++b) {
    event.choiceCount[b] = uint8_t(choices[size_t(b)].size());
    std::copy(choices[size_t(b)].begin(), choices[size_t(b)].end(), event.choices[b]);
  }
  return event;
}

// A one-event record at frame 77 goes through AddIndexEntries, and every entry must carry that
// frame.
std::set<uint32_t> StoredKeys(const uint8_t (&codewords)[4]) {
  CheckedRecord record;
  record.events.push_back(
      RecordEvent{77, {codewords[0], codewords[1], codewords[2], codewords[3]}});
  std::vector<IndexEntry> entries;
  AddIndexEntries(record, &entries);
  std::set<uint32_t> keys;
  for (const IndexEntry& entry : entries) {
    EXPECT_EQ(entry.frame, 77);
    keys.insert(entry.key);
  }
  return keys;
}

std::set<uint32_t> QueryKeys(const QueryEvent& event) {
  std::vector<uint32_t> keys;
  AddQueryKeys(event, &keys);
  return std::set<uint32_t>(keys.begin(), keys.end());
}

// Counts the keys of a that also appear in b.
size_t Shared(const std::set<uint32_t>& a, const std::set<uint32_t>& b) {
  return size_t(std::count_if(a.begin(), a.end(), [&](uint32_t k) { return b.count(k) > 0; }));
}

TEST(EventKeys, EachFamilyLeavesOneBlockOut) {
  const uint8_t codewords[4] = {0x11, 0x22, 0x33, 0x44};
  // Family f sits in the top byte and block f is left out, so family 2 drops 0x33 and gives
  // 0x02112244.
  EXPECT_EQ(EventKey(0, codewords), 0x00223344u);
  EXPECT_EQ(EventKey(1, codewords), 0x01113344u);
  EXPECT_EQ(EventKey(2, codewords), 0x02112244u);
  EXPECT_EQ(EventKey(3, codewords), 0x03112233u);
  EXPECT_EQ(StoredKeys(codewords).size(), 4u);
}

// One differing block leaves only the family that drops it matching, and two differing blocks
// leave none. A key may use a non-nearest choice in just one block, so three blocks met only by
// second choices share nothing, since every family keeps at least two of them. An empty block 3
// leaves only family 3.
TEST(EventKeys, AQueryFindsAStoredEventThatDiffersInOneBlock) {
  const uint8_t stored[4] = {10, 20, 30, 40};
  const std::set<uint32_t> keys = StoredKeys(stored);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> choices;
    size_t shared;
  } cases[] = {
      {"all four equal", {{10}, {20}, {30}, {40}}, 4},
      {"block 2 differs", {{10}, {20}, {31}, {40}}, 1},
      {"block 0 differs", {{9}, {20}, {30}, {40}}, 1},
      {"blocks 1 and 3 differ", {{10}, {21}, {30}, {41}}, 0},
      {"block 1's stored codeword is the third nearest", {{10}, {5, 6, 20}, {30}, {40}}, 4},
      {"two blocks only by their second nearest", {{10, 1}, {20}, {2, 30}, {40}}, 4},
      {"three blocks only by their second nearest", {{1, 10}, {2, 20}, {3, 30}, {40}}, 0},
      {"block 3 unknown (past the clip's end)", {{10}, {20}, {30}, {}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Shared(keys, QueryKeys(Query(c.choices))), c.shared) << c.what;
}

TEST(EventKeys, AQueryLooksUpItsNearestCodewordsAndOneOtherChoiceAtATime) {
  std::vector<uint32_t> keys;
  AddQueryKeys(Query({{1, 2, 3}, {4, 5}, {6}, {7, 8, 9}}), &keys);
  // Per family, the nearest key and one per other choice of each block it keeps. Leaving out
  // block 0: 1 + 1 + 0 + 2, block 1: 1 + 2 + 0 + 2, block 2: 1 + 2 + 1 + 2, block 3: 1 + 2 + 1.
  EXPECT_EQ(keys.size(), size_t(4 + 5 + 6 + 4));
  // The set is as large as the vector, so all 19 keys are distinct.
  EXPECT_EQ(QueryKeys(Query({{1, 2, 3}, {4, 5}, {6}, {7, 8, 9}})).size(), keys.size());
  // A family needs its three blocks.
  keys.clear();
  // Every family keeps block 0 or block 2, so with both empty no key can be built.
  AddQueryKeys(Query({{}, {4}, {}, {7}}), &keys);
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace harkwell_server
