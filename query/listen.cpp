/*
 * Records audio in tenth-of-a-second chunks and, once any chunk has reached the noise floor, asks
 * the service about the whole clip so far. It asks after every kAskEverySeconds of new audio and
 * once more at the end, returning early when the best match reaches kConvincingConfidence.
 * ClipStream shows the growing sample vector to QueryFromStream as a sound stream. AskServer
 * builds the AskService that posts the query through PostIdentify and turns the reply into matches
 * or a problem. The progress callback sees each chunk and can cancel.
 */
#include "query/listen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "query/clip_query.h"
#include "query/identify_client.h"

namespace harkwell_query {

namespace {

using brek::zomelo::IdentifyQuery;
using brek::zomelo::Match;

// The clip recorded so far, read from its start.
class ClipStream : public brek::SimpleSoundStream {
 public:
  // Only a reference to the clip is kept, so the stream is built after the clip's latest resize
  // and used within the same loop turn. An empty clip starts with moreData 0.
  ClipStream(const std::vector<float>& samples, double sampleRate) : samples_(samples) {
    rate = sampleRate;
    moreData = samples_.empty() ? 0 : 1;
  }
  // Reads past the end come back as zeros. For example, with 100 samples, two reads of 64 give 36
  // samples and then 28 zeros, leave position at 128 and set moreData to 0.
  int read(int frames, float* out) override {
    if (frames < 1) return -1;
    for (int i = 0; i < frames; ++i) {
      const size_t at = size_t(position) + size_t(i);
      out[i] = at < samples_.size() ? samples_[at] : 0.0f;
    }
    position += frames;
    if (size_t(position) >= samples_.size()) moreData = 0;
    return 0;
  }
  int length() override { return int(samples_.size()); }

 private:
  const std::vector<float>& samples_;
};

float RmsLevel(const float* samples, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
  return float(std::sqrt(sum / count));
}

// Only the first match's confidence is looked at.
bool Convincing(const std::vector<Match>& matches) {
  return !matches.empty() && matches.front().confidence >= kConvincingConfidence;
}

}  // namespace

AskService AskServer(const std::string& host, int port) {
  // host and port are captured by value, so the returned AskService does not depend on the
  // caller's strings.
  return [host, port](const IdentifyQuery& query, std::vector<Match>* matches,
                      std::string* problem) {
    int status = 0;
    std::string answer;
    if (PostIdentify(host, port, brek::zomelo::FormatIdentifyQuery(query), &status, &answer,
                     problem) != 0) {
      *problem = "cannot reach the identification service at " + host + ":" +
                 std::to_string(port) + ": " + *problem;
      return -1;
    }
    // This path is taken by a non-200 status and also by a 200 whose body ParseMatches rejects.
    // The service's JSON "error" string is used when present; otherwise, including when the body
    // is not JSON, a fixed phrase is used.
    if (status != 200 || brek::zomelo::ParseMatches(answer, matches) != 0) {
      std::string error;
      try {
        error = nlohmann::json::parse(answer).at("error").get<std::string>();
      } catch (...) {
        error = "an answer that is not one";
      }
      *problem = "the identification service answered " + std::to_string(status) + ": " + error;
      return -1;
    }
    return 0;
  };
}

ListenResult ListenAndIdentify(brek::SoundCapture& capture, double seconds,
                               const AskService& ask, const ListenProgress& progress) {
  ListenResult result;
  result.outcome = ListenOutcome::kAnswered;
  const double rate = capture.rate();
  // At 44100 Hz, a chunk is 4410 frames, a 12 s request gives total = 529200, and askEvery =
  // 110250, which is exactly 25 chunks.
  const int chunk = int(rate / 10);
  const size_t total = size_t(std::clamp(seconds, 0.1, kMaxListenSeconds) * rate);
  const size_t askEvery = size_t(kAskEverySeconds * rate);
  std::vector<float> clip;
  clip.reserve(total);
  size_t askedAt = 0;
  bool heard = false;
  while (clip.size() < total) {
    const int frames = int(std::min(size_t(chunk), total - clip.size()));
    const size_t start = clip.size();
    clip.resize(start + size_t(frames));
    if (capture.Read(clip.data() + start, frames, &result.problem) != 0) {
      // The failed chunk is dropped, so `seconds` counts only audio that was actually recorded.
      clip.resize(start);
      result.outcome = ListenOutcome::kCannotRecord;
      result.seconds = double(clip.size()) / rate;
      return result;
    }
    const float level = RmsLevel(clip.data() + start, frames);
    heard = heard || level >= kNoiseFloor;
    result.seconds = double(clip.size()) / rate;
    if (progress && !progress(result.seconds, level)) {
      result.outcome = ListenOutcome::kCancelled;
      return result;
    }
    const bool last = clip.size() == total;
    // Nothing is asked until something has been heard. After that, at least askEvery new samples
    // are needed since the last ask, except that the final chunk always asks. At 44100 Hz over 12
    // s, this gives asks at 2.5, 5, 7.5, 10 and 12 s.
    if (!heard || (clip.size() - askedAt < askEvery && !last)) continue;
    // askedAt moves before the query is built, so a clip that yields no query waits another
    // askEvery samples before the next attempt.
    askedAt = clip.size();
    ClipStream stream(clip, rate);
    IdentifyQuery query;
    if (QueryFromStream(stream, &query) != 0) continue;
    std::vector<Match> matches;
    if (ask(query, &matches, &result.problem) != 0) {
      result.outcome = ListenOutcome::kCannotAsk;
      return result;
    }
    // Each answer replaces the one before; if none is convincing, the last answer's matches are
    // returned.
    result.outcome = ListenOutcome::kAnswered;
    result.matches = std::move(matches);
    if (Convincing(result.matches)) return result;
  }
  // If audio was heard but no query could ever be built, the outcome stays kAnswered with no
  // matches.
  if (!heard) result.outcome = ListenOutcome::kSilence;
  return result;
}

}  // namespace harkwell_query
