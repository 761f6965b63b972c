// The engine's two exchanges with the analysis server (the messages are in
// wire/message_format.h): a query of up to 128 track IDs answered by a want bitmap, and a record
// upload.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "wire/message_format.h"

namespace brek {
class Trigger;
}

namespace brek::zomelo {

// Sends the n IDs of `query` (header already filled but for its length) to `server`'s port
// 5748 and reads the reply into `reply`. Every wait lasts at most 10 s and ends early on a stop
// request. 0 for a valid reply; an errno value when the socket or the connection fail; -1 for a
// stop, a short send, a failed, closed or silent receive, or a reply of the wrong kind. The
// socket is left in *socketFd on failure for the caller to close.
int QueryBatch(const sockaddr_in& server, uint8_t* query, int n, Trigger& stop, uint8_t* reply,
               int* socketFd);

// Sends `record` (`size` bytes from its start) as one upload message to `server`, each wait at
// most 10 s and ended early by a stop request. 0 when the whole message was sent, -1 when a stop
// was requested, otherwise an errno value (EIO for a short read-back, ETIMEDOUT for a peer that
// takes nothing for 10 s).
int UploadRecord(const sockaddr_in& server, FILE* record, uint32_t size, Trigger& stop);

}  // namespace brek::zomelo
