/*
 * Reads the identify request body into QueryEvents, writes such events back out as a request, and
 * writes and reads the match and error bodies. RequestReader is a SAX handler and works as a small
 * state machine: depth_ follows the nesting (object, events list, event, block list) and field_
 * follows the position inside the current event. Each callback either moves the state on or stops
 * the parse through Fail, which records the first reason. ParseIdentifyRequest checks the body
 * size before parsing and clears the events on any failure, so the caller never sees a partial
 * list.
 */
#include "server/identify/identify_json.h"

#include <cmath>

namespace harkwell_server {

namespace {

using brek::zomelo::kCodewordsPerEvent;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reads the request body as a stream of parse events, so that no document tree is built and
// every count is checked as it arrives: a hostile body costs no more than its bytes.
class RequestReader : public nlohmann::json_sax<Json> {
 public:
  // Events are appended to the caller's vector, which the reader does not clear.
  explicit RequestReader(std::vector<QueryEvent>* events) : events_(events) {}

  const std::string& problem() const { return problem_; }
  // The body is whole only once the "events" key has been seen and the outer object has been
  // closed.
  bool complete() const { return sawEvents_ && depth_ == 0; }

  bool null() override { return Fail("unexpected null"); }
  bool boolean(bool) override { return Fail("unexpected true or false"); }
  bool number_integer(number_integer_t value) override { return Number(value); }
  // An unsigned value above kMaxQueryFrame is refused before the cast to int64_t, so a huge value
  // cannot wrap; smaller values still meet Number's own range checks.
  bool number_unsigned(number_unsigned_t value) override {
    return value > uint64_t(kMaxQueryFrame) ? Fail("number out of range") : Number(int64_t(value));
  }
  bool number_float(number_float_t, const string_t&) override {
    return Fail("frames and codewords are whole numbers");
  }
  bool string(string_t&) override { return Fail("unexpected string"); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }

  // started_ stops a second top-level object after the first one closes, and depth_ stops any
  // nested object.
  bool start_object(std::size_t) override {
    if (depth_ != 0 || started_) return Fail("unexpected object");
    started_ = true;
    depth_ = 1;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1 || name != "events" || sawEvents_) {
      return Fail("the body holds one member, \"events\"");
    }
    sawEvents_ = true;
    return true;
  }
  bool end_object() override {
    if (depth_ != 1 || !sawEvents_) return Fail("no \"events\"");
    depth_ = 0;
    return true;
  }

  // For example, {"events":[[0,1,[2,3],4,5]]} moves the depth 0→1 (object), →2 (events), →3
  // (event, field 0). The number 0 sets the frame, 1 fills block 1, the "[" raises the depth to 4
  // for block 2, and the "]" brings it back to 3 with field_ at 3.
  bool start_array(std::size_t) override {
    switch (depth_) {
      case 0:
        return Fail("the body is a JSON object");
      case 1:  // the events
        // inEvents_ refuses a second events list once the first has closed and the depth is back
        // to 1.
        if (!sawEvents_ || inEvents_) return Fail("unexpected list");
        inEvents_ = true;
        depth_ = 2;
        return true;
      case 2:  // one event
        // The limit is checked before the push, so at most kMaxQueryEvents events are ever held.
        if (events_->size() >= kMaxQueryEvents) return Fail("too many events");
        events_->push_back(QueryEvent{});
        field_ = 0;
        depth_ = 3;
        return true;
      case 3:  // one block's codewords
        // A list cannot stand in for the start frame (field 0), nor come after the fourth block.
        if (field_ == 0 || field_ > kCodewordsPerEvent) return Fail("misplaced list in an event");
        depth_ = 4;
        return true;
      default:
        return Fail("lists nested too deep");
    }
  }
  bool end_array() override {
    switch (depth_) {
      case 2:
        depth_ = 1;
        return true;
      case 3:
        // field_ must equal 1 + kCodewordsPerEvent here, meaning one frame and every block were
        // read.
        if (field_ != 1 + kCodewordsPerEvent) {
          return Fail("an event is a start frame and four blocks");
        }
        depth_ = 2;
        return true;
      case 4:
        // An empty block list such as [] leaves its count at 0 and is refused.
        if (events_->back().choiceCount[field_ - 1] == 0) return Fail("a block without codewords");
        ++field_;
        depth_ = 3;
        return true;
      default:
        return Fail("unexpected end of list");
    }
  }

  // A reason already set by Fail is kept; otherwise the byte position of the syntax error is
  // reported.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    if (problem_.empty()) problem_ = "malformed JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  bool Fail(const char* what) {
    problem_ = what;
    return false;
  }

  bool Number(int64_t value) {
    if (depth_ == 3 && field_ == 0) {
      if (value < 0 || value > kMaxQueryFrame) return Fail("start frame out of range");
      events_->back().frame = int32_t(value);
      field_ = 1;
      return true;
    }
    // Codewords are read only inside an event (depth 3) or a block's list (depth 4).
    if (depth_ < 3 || (depth_ == 3 && field_ > kCodewordsPerEvent)) {
      return Fail("unexpected number");
    }
    if (value < 0 || value > 255) return Fail("codeword out of range");
    QueryEvent& event = events_->back();
    if (depth_ == 3) {
      event.choices[field_ - 1][0] = uint8_t(value);
      event.choiceCount[field_ - 1] = 1;
      ++field_;
      return true;
    }
    // Inside a block list, each codeword goes to the next free choice slot, up to kMaxChoices.
    uint8_t& count = event.choiceCount[field_ - 1];
    if (count >= kMaxChoices) return Fail("more than three codewords in a block");
    event.choices[field_ - 1][count++] = uint8_t(value);
    return true;
  }

  std::vector<QueryEvent>* events_;
  std::string problem_;
  int depth_ = 0;  // 1 in the object, 2 in the events, 3 in an event, 4 in a block's list
  int field_ = 0;  // the next field of the current event: 0 the frame, 1..4 the blocks
  // Set by the first object, so a body such as {...}{...} is refused.
  bool started_ = false;
  bool sawEvents_ = false;
  bool inEvents_ = false;
};

OrderedJson MatchJson(const Match& match) {
  OrderedJson object;
  object["trackId"] = match.trackId;
  object["artist"] = match.artist;
  object["title"] = match.title;
  // The score is rounded to tenths and the offset to milliseconds; for example, an offset of
  // 83.42449 becomes 83.424.
  object["score"] = std::round(match.score * 10.0) / 10.0;
  object["offset"] = std::round(match.offset * 1000.0) / 1000.0;
  return object;
}

std::string Dump(const OrderedJson& value) {
  // With error_handler_t::replace, invalid UTF-8 in an artist or title is written as U+FFFD
  // instead of making dump throw.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

int ParseIdentifyRequest(const char* body, size_t size, std::vector<QueryEvent>* events,
                         std::string* problem) {
  events->clear();
  // An oversize body is refused before any parsing.
  if (size > kMaxIdentifyBody) {
    *problem = "body longer than " + std::to_string(kMaxIdentifyBody) + " bytes";
    return -1;
  }
  RequestReader reader(events);
  const bool parsed = Json::sax_parse(body, body + size, &reader);
  if (!parsed || !reader.complete()) {
    *problem = reader.problem().empty() ? "incomplete JSON" : reader.problem();
    events->clear();
    return -1;
  }
  return 0;
}

std::string FormatIdentifyRequest(const std::vector<QueryEvent>& events) {
  Json list = Json::array();
  for (const QueryEvent& event : events) {
    Json entry = Json::array({event.frame});
    for (int block = 0; block < kCodewordsPerEvent; ++block) {
      // A block with one choice is written as a plain number and any other as a list, which are
      // the two forms the reader accepts.
      if (event.choiceCount[block] == 1) {
        entry.push_back(event.choices[block][0]);
      } else {
        Json choices = Json::array();
        for (int i = 0; i < event.choiceCount[block]; ++i)
          choices.push_back(event.choices[block][i]);
        entry.push_back(std::move(choices));
      }
    }
    list.push_back(std::move(entry));
  }
  return Json{{"events", std::move(list)}}.dump();
}

OrderedJson MatchesJson(const std::vector<Match>& matches) {
  OrderedJson list = OrderedJson::array();
  for (const Match& match : matches) list.push_back(MatchJson(match));
  return list;
}

std::string FormatMatches(const std::vector<Match>& matches) {
  OrderedJson body;
  body["matches"] = MatchesJson(matches);
  return Dump(body);
}

int ParseMatches(const std::string& body, std::vector<Match>* matches) {
  matches->clear();
  // With exceptions off, unparseable text gives a discarded value, which is not an object and so
  // returns -1.
  const Json document = Json::parse(body, nullptr, false);
  if (!document.is_object() || !document.contains("matches") ||
      !document["matches"].is_array()) {
    return -1;
  }
  for (const Json& entry : document["matches"]) {
    if (!entry.is_object()) return -1;
    // A missing or wrongly typed field becomes an empty string or 0 rather than a failure; only an
    // entry that is not an object fails the whole list.
    auto text = [&](const char* name) {
      auto it = entry.find(name);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* name) {
      auto it = entry.find(name);
      return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    matches->push_back(
        Match{text("trackId"), text("artist"), text("title"), number("score"), number("offset")});
  }
  return 0;
}

std::string FormatError(const std::string& message) {
  OrderedJson body;
  body["error"] = message;
  return Dump(body);
}

}  // namespace harkwell_server
