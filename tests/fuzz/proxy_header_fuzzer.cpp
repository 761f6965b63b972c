// Any bytes as the first bytes of a connection behind a balancer: the PROXY header parser. No
// crash; a whole header lies within its bounds and what came, and is whole only once all of it
// came.
#include <cstdlib>
#include <string>

#include "server/net/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace harkwell_server;
  ProxyHeader header;
  std::string problem;
  const ProxyState state = ParseProxyHeader(data, size, &header, &problem);
  if (state == ProxyState::kBad && problem.empty()) abort();
  if (state != ProxyState::kComplete) return 0;
  if (header.size == 0 || header.size > size || header.size > kMaxProxyHeader) abort();
  if ((header.source.family == ClientAddress::Family::kNone) != header.source.ToString().empty()) {
    abort();
  }
  ProxyHeader again;
  if (ParseProxyHeader(data, header.size, &again, &problem) != ProxyState::kComplete ||
      again.size != header.size ||
      ParseProxyHeader(data, header.size - 1, &again, &problem) != ProxyState::kIncomplete) {
    abort();
  }
  return 0;
}
