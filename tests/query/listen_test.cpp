/*
 * Tests ListenAndIdentify, which reads live sound, asks an identification service about the clip
 * as it grows, and reports how listening ended. FakeCapture supplies seeded noise and can fail
 * once a sample count would be passed. FakeService answers question i with a confidence and
 * records each clip's length in blocks. The cases cover stopping at a convincing answer, asking on
 * to the end, silence, a failing capture or service, and a progress callback that cancels.
 */
#include "query/listen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace harkwell_query {
namespace {

using brek::zomelo::IdentifyQuery;
using brek::zomelo::Match;

// Live sound from memory: noise at `amplitude`, or a recording that stops after `failAfter`
// samples.
class FakeCapture : public brek::SoundCapture {
 public:
  // failAfter defaults to SIZE_MAX, so by default the capture never fails.
  explicit FakeCapture(float amplitude, size_t failAfter = SIZE_MAX)
      : amplitude_(amplitude), failAfter_(failAfter) {}
  int Read(float* out, int frames, std::string* problem) override {
    // A read that would go past failAfter fails whole, so delivered stops at the last read that
    // fit. With failAfter 44100 that is exactly 1.0 s.
    if (delivered + size_t(frames) > failAfter_) {
      *problem = "the source went away";
      return -1;
    }
    // The seed is fixed at 5, so the noise is the same on every run.
    for (int i = 0; i < frames; ++i) out[i] = amplitude_ * noise_(random_);
    delivered += size_t(frames);
    return 0;
  }
  double rate() const override { return 44100.0; }
  size_t delivered = 0;

 private:
  float amplitude_;
  size_t failAfter_;
  std::mt19937 random_{5};
  std::normal_distribution<float> noise_{0.0f, 1.0f};
};

// A service that answers with `confidences[i]` (none: no match) to its i-th question, and
// remembers how long each clip was (in blocks).
struct FakeService {
  explicit FakeService(std::vector<double> answers = {}) : confidences(std::move(answers)) {}
  std::vector<double> confidences;
  bool reachable = true;
  std::vector<size_t> asked;

  AskService Asker() {
    return [this](const IdentifyQuery& query, std::vector<Match>* matches, std::string* problem) {
      // The length is recorded before the reachability check, so failed questions are counted too.
      asked.push_back(query.blocks.size());
      if (!reachable) {
        *problem = "connection refused";
        return -1;
      }
      matches->clear();
      const size_t i = asked.size() - 1;
      // A missing entry or a confidence of 0 gives an empty match list, which stands for no match.
      if (i < confidences.size() && confidences[i] > 0) {
        Match match;
        match.title = "Song";
        match.confidence = confidences[i];
        matches->push_back(match);
      }
      return 0;
    };
  }
};

TEST(ListenAndIdentify, AsksOnTheGrowingClipUntilAConvincingAnswer) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<double> confidences;
    double heard;      // seconds of audio listened to
    size_t questions;  // asked
    double confidence; // of the match answered, 0 for none
  };
  // Questions come every 2.5 s. An answer at 0.95 or 0.99 ends listening, while 0.5, 0.6 and 0.7
  // do not. The 6-second case asks at 2.5 s, 5 s and at the end.
  const Case cases[] = {
      {"convincing at the second question", 12, {0.5, 0.95}, 5.0, 2, 0.95},
      {"convincing at once", 12, {0.99}, 2.5, 1, 0.99},
      // Asked at 2.5, 5, 7.5, 10 and at the end; the last answer stands.
      {"never convincing", 12, {0, 0.3, 0, 0.6, 0.7}, 12.0, 5, 0.7},
      {"no match at all", 6, {}, 6.0, 3, 0},
  };
  for (const Case& c : cases) {
    FakeCapture capture(0.1f);
    FakeService service(c.confidences);
    const ListenResult result = ListenAndIdentify(capture, c.seconds, service.Asker(), {});
    EXPECT_EQ(result.outcome, ListenOutcome::kAnswered) << c.name;
    EXPECT_NEAR(result.seconds, c.heard, 1e-9) << c.name;
    // The samples delivered equal the reported seconds times 44100, so nothing is read beyond what
    // is reported.
    EXPECT_EQ(capture.delivered, size_t(c.heard * 44100)) << c.name;
    EXPECT_EQ(service.asked.size(), c.questions) << c.name;
    for (size_t i = 1; i < service.asked.size(); ++i) {
      EXPECT_GT(service.asked[i], service.asked[i - 1]) << c.name << ": the clip grows";
    }
    // An exact comparison holds because the fake service passes its confidence through unchanged.
    EXPECT_EQ(result.matches.empty() ? 0.0 : result.matches[0].confidence, c.confidence)
        << c.name;
  }
}

TEST(ListenAndIdentify, SilenceAsksNothing) {
  // Noise at half of kNoiseFloor counts as silence, just like zero.
  for (float amplitude : {0.0f, kNoiseFloor / 2}) {
    FakeCapture capture(amplitude);
    FakeService service({0.99});
    // Asked for longer than it ever listens.
    const ListenResult result = ListenAndIdentify(capture, 100, service.Asker(), {});
    EXPECT_EQ(result.outcome, ListenOutcome::kSilence) << amplitude;
    EXPECT_NEAR(result.seconds, kMaxListenSeconds, 1e-9);
    EXPECT_TRUE(service.asked.empty()) << amplitude;
  }
}

TEST(ListenAndIdentify, StopsWhenTheRecordingOrTheServiceFails) {
  // Fails on the first read that would go past 44100 samples, which is one second of sound.
  FakeCapture stops(0.1f, 44100);
  FakeService service;
  ListenResult result = ListenAndIdentify(stops, 12, service.Asker(), {});
  EXPECT_EQ(result.outcome, ListenOutcome::kCannotRecord);
  EXPECT_EQ(result.problem, "the source went away");
  EXPECT_NEAR(result.seconds, 1.0, 1e-9);

  FakeCapture capture(0.1f);
  FakeService unreachable;
  unreachable.reachable = false;
  result = ListenAndIdentify(capture, 12, unreachable.Asker(), {});
  EXPECT_EQ(result.outcome, ListenOutcome::kCannotAsk);
  EXPECT_EQ(result.problem, "connection refused");
  EXPECT_EQ(unreachable.asked.size(), 1u);
  // The failure comes at the first question, once kAskEverySeconds of sound has been heard.
  EXPECT_NEAR(result.seconds, kAskEverySeconds, 1e-9);
}

TEST(ListenAndIdentify, ProgressSeesTheLevelAndCanCancel) {
  FakeCapture capture(0.1f);
  FakeService service;
  std::vector<double> times;
  float loudest = 0.0f;
  const ListenResult result = ListenAndIdentify(
      capture, 12, service.Asker(), [&](double seconds, float level) {
        times.push_back(seconds);
        loudest = std::max(loudest, level);
        // Called every 0.1 s. Returning false at 1.0 s cancels listening, which gives ten calls
        // from 0.1 to 1.0.
        return seconds < 1.0;
      });
  EXPECT_EQ(result.outcome, ListenOutcome::kCancelled);
  ASSERT_EQ(times.size(), 10u);
  EXPECT_NEAR(times.front(), 0.1, 1e-9);
  // The level reported is the RMS. Noise with a standard deviation of 1, scaled by 0.1, has an RMS
  // near 0.1.
  EXPECT_NEAR(loudest, 0.1f, 0.01f);  // the RMS of noise at 0.1
  // Cancelled before the first question at 2.5 s, so the service is never asked.
  EXPECT_TRUE(service.asked.empty());
}

}  // namespace
}  // namespace harkwell_query
