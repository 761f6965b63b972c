// Any bytes as what a client sends to the HTTP port: the request parser, then the body of a
// whole request as an identification query. No crash, and what is accepted keeps its bounds.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/http/http_request_parser.h"
#include "wire/identify_format.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace harkwell_server;
  using namespace brek::zomelo;
  HttpRequestHead head;
  std::string problem;
  const RequestState state = ParseHttpRequest(data, size, kMaxIdentifyBody, &head, &problem);
  const unsigned char* body = data;
  size_t bodySize = size;
  if (state == RequestState::kComplete) {
    if (head.headSize > size || head.contentLength > size - head.headSize ||
        head.contentLength > kMaxIdentifyBody || head.target.empty() || head.target[0] != '/') {
      abort();
    }
    body = data + head.headSize;
    bodySize = head.contentLength;
  }
  // Read as it arrives, in pieces of a size the input chooses, the request makes what it makes
  // whole.
  HttpRequestReader reader(kMaxIdentifyBody);
  const size_t piece = size > 0 ? data[0] % 64 + 1 : 1;
  RequestState read = RequestState::kIncomplete;
  for (size_t part = std::min(piece, size); read == RequestState::kIncomplete;
       part = std::min(part + piece, size)) {
    read = reader.Read(data, part, &problem);
    if (part == size) break;
  }
  if (read != state || (state == RequestState::kComplete &&
                        (reader.head().headSize != head.headSize ||
                         reader.head().contentLength != head.contentLength ||
                         reader.head().target != head.target))) {
    abort();
  }
  IdentifyQuery query;
  if (ParseIdentifyQuery(reinterpret_cast<const char*>(body), bodySize, &query, &problem) == 0) {
    if (query.events.size() > kMaxQueryEvents || query.blocks.size() > kMaxQueryBlocks) abort();
    for (const QueryEvent& event : query.events) {
      if (event.frame < 0 || event.frame > kMaxQueryFrame) abort();
      for (uint8_t count : event.choiceCount) {
        if (count < 1 || count > kMaxChoices) abort();
      }
    }
    for (const BlockChoices& block : query.blocks) {
      if (block.aCount > kMaxChoices || block.bCount > kMaxChoices) abort();
    }
    // What the server reads back from its own formatting is the same query.
    const std::string again = FormatIdentifyQuery(query);
    IdentifyQuery reread;
    if (ParseIdentifyQuery(again.data(), again.size(), &reread, &problem) != 0 ||
        reread.events.size() != query.events.size() ||
        reread.blocks.size() != query.blocks.size()) {
      abort();
    }
  }
  return 0;
}
