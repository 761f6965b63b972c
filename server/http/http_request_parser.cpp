/*
 * Recognises an HTTP/1.x request from its received bytes, either all at once through
 * ParseHttpRequest or incrementally through HttpRequestReader. Both find the end of the head
 * within the first kMaxRequestHead bytes using HeadEnd, validate the request line and headers once
 * with ParseHead, and then report kComplete when Content-Length body bytes are present. A reader
 * remembers how far it has searched and, once the head is parsed, only compares byte counts.
 */
#include "server/http/http_request_parser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace harkwell_server {

namespace {

// The characters of a method or a header name (RFC 9110 token).
bool IsTokenChar(char c) {
  // The NUL check is needed because strchr would otherwise find the string's terminator.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Printable ASCII without space, so a target cannot contain a space, a control byte or a non-ASCII
// byte.
bool IsTargetChar(char c) { return c > 0x20 && c < 0x7F; }

// Folds only ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The head's end: just after the first empty line (CRLF CRLF, or a bare LF for either) that
// starts at `from` or later, or 0.
size_t HeadEnd(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    size_t next = i + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') return next + 1;
  }
  return 0;
}

RequestState Bad(std::string* problem, const char* what) {
  *problem = what;
  return RequestState::kBad;
}

// The whole head, up to and including its empty line: kComplete with `head` filled, or kBad.
RequestState ParseHead(std::string_view whole, size_t maxBody, HttpRequestHead* head,
                       std::string* problem) {
  const size_t headSize = whole.size();
  std::string_view rest = whole;
  // Each call returns the next line without its LF and any CR. Because `whole` ends just after the
  // empty line, every line called for before that one has its own '\n'.
  auto nextLine = [&rest]() {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  const std::string_view requestLine = nextLine();
  const size_t firstSpace = requestLine.find(' ');
  const size_t secondSpace =
      firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
  // For "GET /a HTTP/1.1", the method is GET, the target /a and the version HTTP/1.1. With a third
  // space, the version becomes e.g. "b HTTP/1.1" and fails the version check.
  if (secondSpace == std::string_view::npos) return Bad(problem, "malformed request line");
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(secondSpace + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), IsTargetChar) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return Bad(problem, "malformed request line");
  }

  bool haveLength = false;
  size_t contentLength = 0;
  for (std::string_view line = nextLine(); !line.empty(); line = nextLine()) {
    const size_t colon = line.find(':');
    // The empty line ends the loop. A line without a colon, or with anything other than a token
    // before it, rejects the request.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return Bad(problem, "malformed header line");
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    // Any Transfer-Encoding rejects the request, since only a Content-Length body is supported.
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      return Bad(problem, "only bodies of a given Content-Length are taken");
    }
    if (!EqualsIgnoringCase(name, "Content-Length")) continue;
    // Digits only, and few enough that the number cannot overflow.
    if (value.empty() || value.size() > 12 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Bad(problem, "malformed Content-Length");
    }
    size_t length = 0;
    // At most 12 digits keeps the value below 10^12.
    for (char c : value) length = length * 10 + size_t(c - '0');
    // Repeated Content-Length headers are accepted only when they agree.
    if (haveLength && length != contentLength) return Bad(problem, "conflicting Content-Length");
    haveLength = true;
    contentLength = length;
  }
  // Without a Content-Length, the body length is 0.
  if (contentLength > maxBody) return Bad(problem, "body too long");

  head->method = std::string(method);
  head->target = std::string(target);
  head->headSize = headSize;
  head->contentLength = contentLength;
  return RequestState::kComplete;
}

// Only the first kMaxRequestHead bytes are searched for the head's end.
std::string_view HeadBytes(const uint8_t* bytes, size_t size) {
  return {reinterpret_cast<const char*>(bytes), std::min(size, kMaxRequestHead)};
}

// Running out of bytes is kIncomplete until kMaxRequestHead bytes have arrived without an empty
// line; from then on it is kBad.
RequestState NoHeadEnd(size_t size, std::string* problem) {
  return size >= kMaxRequestHead ? Bad(problem, "request head too long")
                                 : RequestState::kIncomplete;
}

RequestState BodyState(const HttpRequestHead& head, size_t size) {
  // `size` is never below headSize here, since the head was found within it. Bytes beyond the body
  // still count as kComplete.
  return size - head.headSize >= head.contentLength ? RequestState::kComplete
                                                    : RequestState::kIncomplete;
}

}  // namespace

RequestState ParseHttpRequest(const uint8_t* bytes, size_t size, size_t maxBody,
                              HttpRequestHead* head, std::string* problem) {
  const std::string_view received = HeadBytes(bytes, size);
  const size_t headSize = HeadEnd(received, 0);
  if (headSize == 0) return NoHeadEnd(size, problem);
  if (ParseHead(received.substr(0, headSize), maxBody, head, problem) != RequestState::kComplete) {
    return RequestState::kBad;
  }
  return BodyState(*head, size);
}

RequestState HttpRequestReader::Read(const uint8_t* bytes, size_t size, std::string* problem) {
  if (head_.headSize == 0) {
    const std::string_view received = HeadBytes(bytes, size);
    // Searching resumes from searched_, so earlier bytes are not scanned again.
    const size_t headSize = HeadEnd(received, searched_);
    if (headSize == 0) {
      // The last two bytes may begin the empty line ("\n", "\n\r"): searched again with more.
      searched_ = std::max(searched_, received.size() < 2 ? 0 : received.size() - 2);
      return NoHeadEnd(size, problem);
    }
    if (ParseHead(received.substr(0, headSize), maxBody_, &head_, problem) !=
        RequestState::kComplete) {
      // The head is reset on failure, so head() never shows a half-parsed head.
      head_ = {};
      return RequestState::kBad;
    }
  }
  return BodyState(head_, size);
}

}  // namespace harkwell_server
