/*
 * Reads and writes the JSON bodies of the identify exchange. RequestReader takes parse events from
 * nlohmann's SAX parser and fills an IdentifyQuery one entry at a time, tracking how deep it is
 * (depth_), which member's list it is in (member_) and which field of the current entry comes next
 * (field_); a token that does not fit stops the parse at once. ParseIdentifyQuery drives the
 * reader and empties the query on failure, FormatIdentifyQuery writes the same shape back, and the
 * match helpers serialize the response and read it back leniently.
 */
#include "wire/identify_format.h"

#include <cmath>

namespace brek::zomelo {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reads the request body as a stream of parse events, so that no document tree is built and
// every count is checked as it arrives: a hostile body costs no more than its bytes.
class RequestReader : public nlohmann::json_sax<Json> {
 public:
  // The reader appends into the query's vectors; ParseIdentifyQuery resets the query before and
  // after a failed parse.
  explicit RequestReader(IdentifyQuery* query) : query_(query) {}

  const std::string& problem() const { return problem_; }
  // Needs at least one member seen and depth back at 0, that is, the top object closed.
  bool complete() const { return (sawEvents_ || sawBlocks_ || sawPairs_) && depth_ == 0; }

  bool null() override { return Fail("unexpected null"); }
  bool boolean(bool) override { return Fail("unexpected true or false"); }
  bool number_integer(number_integer_t value) override { return Number(value); }
  // Values above kMaxQueryFrame are rejected before the cast to int64_t, so a huge unsigned value
  // cannot wrap to a negative one; smaller values still pass Number's own per-field checks.
  bool number_unsigned(number_unsigned_t value) override {
    return value > uint64_t(kMaxQueryFrame) ? Fail("number out of range") : Number(int64_t(value));
  }
  // Even 3.0 is rejected, because the parser reports it as a float.
  bool number_float(number_float_t, const string_t&) override {
    return Fail("frames and codewords are whole numbers");
  }
  bool string(string_t&) override { return Fail("unexpected string"); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }

  // started_ rejects a second object after the first has closed and depth_ has returned to 0;
  // objects are never allowed inside lists.
  bool start_object(std::size_t) override {
    if (depth_ != 0 || started_) return Fail("unexpected object");
    started_ = true;
    depth_ = 1;
    return true;
  }
  // Names are accepted only directly in the top object, and each name only once; a repeated
  // "events" fails here.
  bool key(string_t& name) override {
    if (depth_ != 1) return Fail("unexpected member");
    if (name == "events" && !sawEvents_) {
      sawEvents_ = true;
      member_ = Member::kEvents;
      return true;
    }
    if (name == "blocks" && !sawBlocks_) {
      sawBlocks_ = true;
      member_ = Member::kBlocks;
      return true;
    }
    if (name == "pairs" && !sawPairs_) {
      sawPairs_ = true;
      member_ = Member::kPairs;
      return true;
    }
    return Fail("the body holds \"blocks\", \"events\" or \"pairs\", once each");
  }
  bool end_object() override {
    // An empty {} ends up here with no member seen and is rejected.
    if (depth_ != 1 || !(sawEvents_ || sawBlocks_ || sawPairs_)) {
      return Fail("no \"blocks\", \"events\" or \"pairs\"");
    }
    depth_ = 0;
    return true;
  }

  bool start_array(std::size_t) override {
    switch (depth_) {
      case 0:
        return Fail("the body is a JSON object");
      case 1:  // the member's list
        // member_ is set only by a key and reset when its list ends, so a list needs a preceding
        // name, and only one list may follow each name.
        if (member_ == Member::kNone || inList_) return Fail("unexpected list");
        inList_ = true;
        depth_ = 2;
        return true;
      case 2:  // one event or block
        if (member_ == Member::kEvents) {
          // Each limit is checked before push_back, so no vector ever grows past its maximum.
          // Every new entry starts zeroed, which gives a dense block whose list stays empty a
          // count of 0.
          if (query_->events.size() >= kMaxQueryEvents) return Fail("too many events");
          query_->events.push_back(QueryEvent{});
        } else if (member_ == Member::kPairs) {
          if (query_->pairs.size() >= kMaxQueryPairs) return Fail("too many pairs");
          query_->pairs.push_back(QueryPair{});
        } else {
          if (query_->blocks.size() >= kMaxQueryBlocks) return Fail("too many blocks");
          query_->blocks.push_back(BlockChoices{});
        }
        field_ = 0;
        depth_ = 3;
        return true;
      case 3:  // one block's codewords
        // A nested list is allowed only where codewords go: never inside a pair, never in an
        // event's start-frame slot (field 0), and never past the entry's last field.
        if (field_ >= Fields() || member_ == Member::kPairs ||
            (member_ == Member::kEvents && field_ == 0)) {
          return Fail("misplaced list");
        }
        depth_ = 4;
        return true;
      default:
        return Fail("lists nested too deep");
    }
  }
  bool end_array() override {
    switch (depth_) {
      case 2:
        inList_ = false;
        member_ = Member::kNone;
        depth_ = 1;
        return true;
      case 3:
        // An entry must hold every field: 5 for an event, and 2 for a block or a pair, since
        // Fields() returns 2 for anything that is not an event.
        if (field_ != Fields()) {
          return Fail(member_ == Member::kEvents  ? "an event is a start frame and four blocks"
                      : member_ == Member::kPairs ? "a pair is a key and a frame"
                                                  : "a block is two lists of codewords");
        }
        depth_ = 2;
        return true;
      case 4:
        // An event's block needs a codeword; a dense block may be empty (no block there).
        if (member_ == Member::kEvents && *Count() == 0) return Fail("a block without codewords");
        // The list closing moves on to the entry's next field; bare codewords advance field_
        // inside Number instead.
        ++field_;
        depth_ = 3;
        return true;
      default:
        return Fail("unexpected end of list");
    }
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // A reason already set by Fail is kept; otherwise the byte position tells the client where
    // parsing stopped.
    if (problem_.empty()) problem_ = "malformed JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  enum class Member { kNone, kEvents, kBlocks, kPairs };

  // Returning false makes the SAX parser stop at this token, so nothing after the first fault is
  // read.
  bool Fail(const char* what) {
    problem_ = what;
    return false;
  }

  // The fields of the current entry: an event's start frame and four blocks, or a dense
  // block's two codebooks.
  int Fields() const { return member_ == Member::kEvents ? 1 + kCodewordsPerEvent : 2; }

  // The codeword list and count that field_ of the current entry fills.
  uint8_t* Choices() {
    // Field 0 of an event is its start frame, so its blocks occupy fields 1 to 4 and need field_ -
    // 1; for a dense block, field 0 is codebook A and field 1 is codebook B.
    if (member_ == Member::kEvents) return query_->events.back().choices[field_ - 1];
    return field_ == 0 ? query_->blocks.back().a : query_->blocks.back().b;
  }
  uint8_t* Count() {
    if (member_ == Member::kEvents) return &query_->events.back().choiceCount[field_ - 1];
    return field_ == 0 ? &query_->blocks.back().aCount : &query_->blocks.back().bCount;
  }

  // Example: the event [100, 7, [3, 9], 12, 40] gives frame 100 with field_ set to 1, then 7 as a
  // bare codeword with count 1 and field_ set to 2, then 3 and 9 at depth 4 with count 2 (the
  // list's end moves field_ to 3), then 12 and 40, leaving field_ at 5, which equals Fields().
  bool Number(int64_t value) {
    if (member_ == Member::kPairs) {
      if (depth_ != 3 || field_ >= 2) return Fail("unexpected number");
      QueryPair& pair = query_->pairs.back();
      if (field_ == 0) {
        // Keys run from 0 to kMaxPairKey - 1, that is 2097151.
        if (value < 0 || value >= int64_t(kMaxPairKey)) return Fail("pair key out of range");
        pair.key = uint32_t(value);
      } else {
        if (value < 0 || value > kMaxQueryFrame) return Fail("pair frame out of range");
        pair.frame = int32_t(value);
      }
      ++field_;
      return true;
    }
    if (depth_ == 3 && member_ == Member::kEvents && field_ == 0) {
      if (value < 0 || value > kMaxQueryFrame) return Fail("start frame out of range");
      query_->events.back().frame = int32_t(value);
      field_ = 1;
      return true;
    }
    // Codewords are read only inside an entry (depth 3) or a codeword list (depth 4).
    if (depth_ < 3 || (depth_ == 3 && field_ >= Fields())) return Fail("unexpected number");
    if (value < 0 || value > 255) return Fail("codeword out of range");
    uint8_t& count = *Count();
    if (depth_ == 3) {
      Choices()[0] = uint8_t(value);
      count = 1;
      ++field_;
      return true;
    }
    // A fourth codeword in one list fails here, since count already equals kMaxChoices.
    if (count >= kMaxChoices) return Fail("more than three codewords in a block");
    Choices()[count++] = uint8_t(value);
    return true;
  }

  IdentifyQuery* query_;
  std::string problem_;
  Member member_ = Member::kNone;
  int depth_ = 0;  // 1 in the object, 2 in a member's list, 3 in an entry, 4 in a codeword list
  int field_ = 0;  // the next field of the current entry
  // Set by the first object and never cleared, so the body holds exactly one object.
  bool started_ = false;
  bool sawEvents_ = false;
  bool sawBlocks_ = false;
  bool sawPairs_ = false;
  // True from a member list's opening bracket to its closing one.
  bool inList_ = false;
};

// A block's codewords: a plain number when there is one, else a list (possibly empty).
Json CodewordsJson(const uint8_t* choices, int count) {
  // Mirrors what the parser accepts: a count of 1 becomes a bare number, and a count of 0 becomes
  // [], which marks a dense frame without a block.
  if (count == 1) return choices[0];
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(choices[i]);
  return list;
}

OrderedJson MatchJson(const Match& match) {
  OrderedJson object;
  object["trackId"] = match.trackId;
  object["artist"] = match.artist;
  object["title"] = match.title;
  // Score is rounded to 0.1, and confidence and offset to 0.001; for example, an offset of
  // 83.41666 becomes 83.417.
  object["score"] = std::round(match.score * 10.0) / 10.0;
  object["confidence"] = std::round(match.confidence * 1000.0) / 1000.0;
  object["offset"] = std::round(match.offset * 1000.0) / 1000.0;
  object["confirmed"] = match.confirmed;
  return object;
}

std::string Dump(const OrderedJson& value) {
  // The replace handler turns invalid UTF-8 in artist or title into U+FFFD instead of letting dump
  // throw.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

int ParseIdentifyQuery(const char* body, size_t size, IdentifyQuery* query,
                       std::string* problem) {
  *query = IdentifyQuery{};
  // The size limit is checked before any parsing, so an oversized body costs nothing further.
  if (size > kMaxIdentifyBody) {
    *problem = "body longer than " + std::to_string(kMaxIdentifyBody) + " bytes";
    return -1;
  }
  RequestReader reader(query);
  // Parses the byte range directly, so the body needs no terminating null.
  const bool parsed = Json::sax_parse(body, body + size, &reader);
  if (!parsed || !reader.complete()) {
    *problem = reader.problem().empty() ? "incomplete JSON" : reader.problem();
    *query = IdentifyQuery{};
    return -1;
  }
  return 0;
}

std::string FormatIdentifyQuery(const IdentifyQuery& query) {
  Json body = Json::object();
  // Blocks are written when there are any, and also when there are no events, so an empty query
  // becomes {"blocks": []}, which ParseIdentifyQuery accepts. A query holding only pairs gets the
  // same empty blocks list.
  if (!query.blocks.empty() || query.events.empty()) {
    Json blocks = Json::array();
    for (const BlockChoices& block : query.blocks) {
      blocks.push_back(
          Json::array({CodewordsJson(block.a, block.aCount), CodewordsJson(block.b, block.bCount)}));
    }
    body["blocks"] = std::move(blocks);
  }
  if (!query.events.empty()) {
    Json events = Json::array();
    for (const QueryEvent& event : query.events) {
      // The start frame comes first and the four blocks follow, in the EVENT order the parser
      // expects.
      Json entry = Json::array({event.frame});
      for (int block = 0; block < kCodewordsPerEvent; ++block) {
        entry.push_back(CodewordsJson(event.choices[block], event.choiceCount[block]));
      }
      events.push_back(std::move(entry));
    }
    body["events"] = std::move(events);
  }
  if (!query.pairs.empty()) {
    Json pairs = Json::array();
    for (const QueryPair& pair : query.pairs) pairs.push_back(Json::array({pair.key, pair.frame}));
    body["pairs"] = std::move(pairs);
  }
  return body.dump();
}

OrderedJson MatchesJson(const std::vector<Match>& matches) {
  OrderedJson list = OrderedJson::array();
  // Matches keep the order of the vector, so the caller's ranking is what the client sees.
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
  // With exceptions turned off, malformed JSON comes back as a discarded value that is not an
  // object, and so returns -1.
  const Json document = Json::parse(body, nullptr, false);
  if (!document.is_object() || !document.contains("matches") ||
      !document["matches"].is_array()) {
    return -1;
  }
  for (const Json& entry : document["matches"]) {
    if (!entry.is_object()) return -1;
    // A missing or wrongly typed field reads as an empty string or 0 and does not fail the parse.
    auto text = [&](const char* name) {
      auto it = entry.find(name);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* name) {
      auto it = entry.find(name);
      return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    // An answer of a server that does not say counts as confirmed: it had no other kind.
    auto it = entry.find("confirmed");
    // A "confirmed" value that is present but not a boolean also counts as confirmed.
    const bool confirmed = it == entry.end() || !it->is_boolean() || it->get<bool>();
    matches->push_back(Match{text("trackId"), text("artist"), text("title"), number("score"),
                             number("confidence"), number("offset"), confirmed});
  }
  return 0;
}

std::string FormatError(const std::string& message) {
  OrderedJson body;
  // Uses Dump, so a message with invalid UTF-8 is still written out.
  body["error"] = message;
  return Dump(body);
}

}  // namespace brek::zomelo
