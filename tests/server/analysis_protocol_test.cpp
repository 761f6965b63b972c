/*
 * Tests the analysis protocol in two parts. CheckMessage is given raw buffers and must say whether
 * they hold a whole message, a message still arriving or a malformed one, with a problem text for
 * each reject. AnswerQuery runs against a SQLite store wrapped in a fault-injecting store, after
 * one record has been accepted so that the store holds a known track. The test compares the wanted
 * flags in the reply under each policy, then checks that a store failure gives -1 and no reply.
 */
#include "server/protocol/analysis_protocol.h"

#include <gtest/gtest.h>

#include "server/index/event_keys.h"
#include "server/protocol/upload_acceptance.h"
#include "server/store/fault_injecting_store.h"
#include "tests/server/server_fixture.h"
#include "wire/message_format.h"

namespace harkwell_server {
namespace {

using namespace brek::zomelo;

// The header declares `length` body bytes, but only `bodyBytes` zero bytes follow it, so the two
// can differ to model a message still arriving or bytes left over.
std::vector<uint8_t> Message(uint8_t type, uint32_t length, size_t bodyBytes) {
  std::vector<uint8_t> message(kMessageHeaderSize + bodyBytes, 0);
  FillMessageHeader(message.data(), type, length);
  return message;
}

// A null problem becomes an empty string, so accepted cases can compare against "".
MessageState Check(const std::vector<uint8_t>& bytes, std::string* problem = nullptr) {
  const char* what = nullptr;
  const MessageState state = CheckMessage(bytes.data(), bytes.size(), &what);
  if (problem) *problem = what ? what : "";
  return state;
}

// A query body is 8 bytes per ID, so 8 to 1024 bytes (1 to 128 IDs) pass and 0, 12 or 1032 are
// refused. An upload may still be arriving at kMaxRecordSize, but one byte more is refused before
// any of its body is present. A declared 8 bytes with 9 present is refused as trailing bytes.
TEST(AnalysisProtocol, TellsWholeMessagesFromPartsAndRejects) {
  std::vector<uint8_t> badMagic = Message(kQueryMessage, 8, 8);
  badMagic[0] = 0x52;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    MessageState state;
    const char* problem;
  } cases[] = {
      {"a header in part", {0x51, 0x42, 1}, MessageState::kIncomplete, ""},
      {"a query of one ID", Message(kQueryMessage, 8, 8), MessageState::kComplete, ""},
      {"a query still arriving", Message(kQueryMessage, 16, 8), MessageState::kIncomplete, ""},
      {"a query of 128 IDs", Message(kQueryMessage, 1024, 1024), MessageState::kComplete, ""},
      {"a query of 129 IDs", Message(kQueryMessage, 1032, 0), MessageState::kMalformed, "bad query length"},
      {"a query of no IDs", Message(kQueryMessage, 0, 0), MessageState::kMalformed, "bad query length"},
      {"a query of half an ID", Message(kQueryMessage, 12, 0), MessageState::kMalformed, "bad query length"},
      {"an upload at the limit", Message(kUploadMessage, kMaxRecordSize, 100), MessageState::kIncomplete, ""},
      {"an upload too long", Message(kUploadMessage, kMaxRecordSize + 1, 0), MessageState::kMalformed,
       "record longer than 32768 bytes"},
      {"bytes after the message", Message(kQueryMessage, 8, 9), MessageState::kMalformed,
       "bytes after the message"},
      {"an unknown type", Message(3, 8, 8), MessageState::kMalformed, "unknown message type"},
      {"a wrong magic", badMagic, MessageState::kMalformed, "bad message header"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(Check(c.bytes, &problem), c.state) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

TEST(AnalysisProtocol, WantsWhatThePolicySays) {
  TempDatabase db;
  SqliteRecordStore sqlite(db.path());
  // The upgrade is given AddIndexEntries, so the record accepted next gets index entries.
  ASSERT_EQ(sqlite.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
    AddIndexEntries(r, e);
  }), 0);
  const std::string storedId = TrackIdHex("Band", "Song");
  const std::string stored = RecordBytes(storedId, "Band", "Song", MakeEvents(5));
  PreparedUpload upload;
  std::string problem;
  ASSERT_EQ(AcceptUpload(sqlite, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(),
                         UploadSource{"127.0.0.1", true}, &upload, &problem), 0);
  // Nine IDs; the ninth is the stored one.
  std::vector<uint8_t> query = Message(kQueryMessage, 72, 72);
  // The first eight IDs are zero apart from their last byte, j + 1, which gives IDs the store does
  // not hold.
  for (int j = 0; j < 8; ++j) query[kMessageHeaderSize + 8 * j + 7] = uint8_t(j + 1);
  // The ninth ID is the stored track's, with each byte taken from two hex digits of storedId.
  for (size_t b = 0; b < 8; ++b)
    query[kMessageHeaderSize + 8 * 8 + b] = uint8_t(stoul(storedId.substr(2 * b, 2), nullptr, 16));

  FaultInjectingStore store(sqlite);
  std::vector<uint8_t> reply;
  // kNew wants the unknown first ID but not the stored ninth, kAll wants both, and kNone wants
  // neither; Wants is read at ID indices 0 and 8.
  for (auto [policy, wantsFirst, wantsStored] :
       {std::tuple{Policy::kNew, true, false}, std::tuple{Policy::kAll, true, true},
        std::tuple{Policy::kNone, false, false}}) {
    ASSERT_EQ(AnswerQuery(store, policy, UploadSource{"192.0.2.7"}, query.data(), query.size(),
                          &reply, &problem), 0);
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_TRUE(IsQueryReplyHeader(reply.data()));
    EXPECT_EQ(Wants(reply.data(), 0), wantsFirst);
    EXPECT_EQ(Wants(reply.data(), 8), wantsStored);
  }
  // A store that cannot tell gets no answer, rather than one that wants everything.
  store.FailNext(StoreOperation::kWantTracks);
  EXPECT_EQ(AnswerQuery(store, Policy::kNew, UploadSource{"192.0.2.7"}, query.data(), query.size(),
                        &reply, &problem), -1);
  EXPECT_NE(problem.find("injected failure"), std::string::npos);
}

}  // namespace
}  // namespace harkwell_server
