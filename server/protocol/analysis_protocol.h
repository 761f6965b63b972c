// The server's side of the binary messages on port 5748 (wire/message_format.h): one message
// per connection, a query answered by a want bitmap, or an upload taken without an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/store/record_store.h"

namespace harkwell_server {

// Which tracks the server wants: those not yet confirmed (RecordStore::WantTracks), every one,
// or none.
enum class Policy { kNew, kAll, kNone };

enum class MessageState { kIncomplete, kComplete, kMalformed };

// What the bytes received so far on a connection make: a whole message, the start of one, or
// one to reject (`problem` says why). Decided from the header as soon as it is in.
MessageState CheckMessage(const uint8_t* bytes, size_t size, const char** problem);

// The reply to a whole query message from `source`: 0, or -1 when the store cannot tell
// (`problem`).
int AnswerQuery(RecordStore& store, Policy policy, const UploadSource& source,
                const uint8_t* message, size_t size, std::vector<uint8_t>* reply,
                std::string* problem);

}  // namespace harkwell_server
