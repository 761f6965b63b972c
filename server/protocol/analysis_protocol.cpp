#include "server/protocol/analysis_protocol.h"

#include <cstdio>

#include "wire/message_format.h"

namespace harkwell_server {

using namespace brek::zomelo;

MessageState CheckMessage(const uint8_t* bytes, size_t size, const char** problem) {
  if (size < kMessageHeaderSize) return MessageState::kIncomplete;
  const MessageHeader header = ReadMessageHeader(bytes);
  const uint32_t length = header.length;
  *problem = nullptr;
  if (!header.valid) {
    *problem = "bad message header";
  } else if (header.type == kQueryMessage) {
    if (length == 0 || length % kTrackIdBytes != 0 || length > kTrackIdBytes * kBatchSize) {
      *problem = "bad query length";
    }
  } else if (header.type == kUploadMessage) {
    if (length > kMaxRecordSize) *problem = "record longer than 32768 bytes";
  } else {
    *problem = "unknown message type";
  }
  if (*problem != nullptr) return MessageState::kMalformed;
  if (size < kMessageHeaderSize + length) return MessageState::kIncomplete;
  if (size > kMessageHeaderSize + length) {
    *problem = "bytes after the message";
    return MessageState::kMalformed;
  }
  return MessageState::kComplete;
}

int AnswerQuery(RecordStore& store, Policy policy, const UploadSource& source,
                const uint8_t* message, size_t size, std::vector<uint8_t>* reply,
                std::string* problem) {
  const uint8_t* body = message + kMessageHeaderSize;
  const int n = int((size - kMessageHeaderSize) / kTrackIdBytes);
  std::vector<bool> wanted(size_t(n), policy == Policy::kAll);
  if (policy == Policy::kNew) {
    std::vector<std::string> trackIds;
    for (int j = 0; j < n; ++j) {
      char hex[17];
      for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02x", body[8 * j + i]);
      trackIds.push_back(hex);
    }
    if (store.WantTracks(trackIds, source, &wanted) != 0) {
      *problem = "cannot look up tracks: " + store.error();
      return -1;
    }
  }
  reply->assign(QueryReplySize(n), 0);
  FillQueryReplyHeader(reply->data());
  for (int j = 0; j < n; ++j) {
    if (wanted[size_t(j)]) SetWanted(reply->data(), j);
  }
  return 0;
}

}  // namespace harkwell_server
