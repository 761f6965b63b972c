// The analysis of one 1024-sample hop, whole and by stage, without any decoding.
//
// AnalysisPerHop runs analyzeStream over a 60-second synthetic stream in memory: its time per
// item is the time per hop (window, FFT, magnitudes, bands, onset detector, running sums, event
// blocks and the amortised quantisation). The stage benchmarks run one stage on the frames of
// the same stream, per hop; CodebookSearch is per event (four blocks), and its counter
// per_hop amortises it over the stream's events per hop. Before the benchmarks, the program
// prints what the first transform of a process costs (the FFT set-up included).
//
//   build/release/bench/analysis_benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "analysis/band_history.h"
#include "analysis/codebooks.h"
#include "analysis/event_detection.h"
#include "analysis/frame_features.h"
#include "analysis/spectrum_transform.h"

namespace {

using namespace brek::zomelo;

class MemoryStream : public brek::SimpleSoundStream {
 public:
  explicit MemoryStream(const std::vector<float>& samples) : samples_(samples) {
    rate = 44100.0;
    moreData = 1;
  }
  int read(int frames, float* out) override {
    const size_t from = std::min(size_t(position), samples_.size());
    const size_t available = std::min(size_t(frames), samples_.size() - from);
    std::copy_n(samples_.begin() + long(from), available, out);
    std::fill(out + available, out + frames, 0.0f);
    position += frames;
    if (position >= int(samples_.size())) moreData = 0;
    return 0;
  }
  int length() override { return int(samples_.size()); }

 private:
  const std::vector<float>& samples_;
};

// Noise with a beat: quiet passages and loud onsets, so events open and complete as in music.
const std::vector<float>& Music() {
  static const std::vector<float> samples = [] {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> s(44100 * 60);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = noise(random) * ((i % 11025) < 2000 ? 0.4f : 0.02f);
    return s;
  }();
  return samples;
}

constexpr int kHops = 44100 * 60 / kHopSize;
constexpr int kBins = 232;
constexpr int kCandidates = kBins / 4;

// What the stages consume, for every hop of Music(): frames, spectra, magnitudes, bands.
struct Frames {
  std::vector<float> frames, spectra, mags;
  std::vector<double> floors, unroundedBands;
  Frames() {
    const std::vector<float>& music = Music();
    frames.resize(size_t(kHops) * kFrameSize);
    spectra.resize(size_t(kHops) * 2 * kFrameSize);
    mags.resize(size_t(kHops) * kBins);
    floors.resize(size_t(kHops));
    unroundedBands.resize(size_t(kHops) * kBandCount);
    SpectrumTransform transform(kFrameSize);
    for (int h = 0; h < kHops; ++h) {
      float* frame = &frames[size_t(h) * kFrameSize];
      for (int i = 0; i < kFrameSize; ++i) {
        const long at = long(h - 1) * kHopSize + i;
        frame[i] = at >= 0 ? music[size_t(at)] : 0.0f;
      }
      float* spectrum = &spectra[size_t(h) * 2 * kFrameSize];
      transform.transform(frame, spectrum);
      ComputeFrameFeatures(spectrum, kBins, &mags[size_t(h) * kBins], &floors[size_t(h)],
                           &unroundedBands[size_t(h) * kBandCount]);
    }
  }
};

const Frames& TheFrames() {
  static const Frames frames;
  return frames;
}

struct Counted {
  int events = 0;
  std::vector<float> blocks;  // every event's four centred blocks
};

int CountEvent(void* events, int, const unsigned char*, const double*, int) {
  ++static_cast<Counted*>(events)->events;
  return 0;
}

int KeepBlocks(void* context, const float* blocks, int) {
  auto* counted = static_cast<Counted*>(context);
  ++counted->events;
  counted->blocks.insert(counted->blocks.end(), blocks, blocks + kBlocksPerEvent * kBlockSize);
  return 0;
}

const Counted& TheEvents() {
  static const Counted events = [] {
    Counted counted;
    MemoryStream stream(Music());
    detectEvents(stream, &counted, KeepBlocks, nullptr, nullptr);
    return counted;
  }();
  return events;
}

void AnalysisPerHop(benchmark::State& state) {
  int64_t hops = 0;
  Counted counted;
  for (auto _ : state) {
    MemoryStream stream(Music());
    analyzeStream(stream, &counted, CountEvent, nullptr);
    hops += (stream.length() + kHopSize - 1) / kHopSize;
  }
  state.SetItemsProcessed(hops);
  state.counters["events"] = double(counted.events) / double(state.iterations());
}
BENCHMARK(AnalysisPerHop)->Unit(benchmark::kMillisecond);

// Window and FFT, into the 232 bins the analysis uses.
void StageTransform(benchmark::State& state) {
  const Frames& f = TheFrames();
  SpectrumTransform transform(kFrameSize);
  std::vector<float> spectrum(2 * kFrameSize);
  int h = 0;
  for (auto _ : state) {
    transform.transform(&f.frames[size_t(h) * kFrameSize], spectrum.data(), kBins);
    benchmark::DoNotOptimize(spectrum.data());
    h = (h + 1) % kHops;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StageTransform);

// The 232 magnitudes and the floor.
void StageMagnitudes(benchmark::State& state) {
  const Frames& f = TheFrames();
  std::vector<float> mag(kBins);
  int h = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ComputeMagnitudes(&f.spectra[size_t(h) * 2 * kFrameSize], kBins, mag.data()));
    h = (h + 1) % kHops;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StageMagnitudes);

// The 64 band logarithms.
void StageBands(benchmark::State& state) {
  const Frames& f = TheFrames();
  double bands[kBandCount];
  int h = 0;
  for (auto _ : state) {
    ComputeBands(&f.mags[size_t(h) * kBins], f.floors[size_t(h)], bands);
    benchmark::DoNotOptimize(bands);
    h = (h + 1) % kHops;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StageBands);

// The onset detector's 58 harmonic products and rise count.
void StageHarmonicRises(benchmark::State& state) {
  const Frames& f = TheFrames();
  const float* weights = TheAnalysisConstants().head;
  std::vector<float> previous(kCandidates, 0.0f);
  int h = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CountHarmonicRises(&f.mags[size_t(h) * kBins], kCandidates, weights, previous.data()));
    h = (h + 1) % kHops;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StageHarmonicRises);

// The 64 running sums.
void StageRunningSums(benchmark::State& state) {
  const Frames& f = TheFrames();
  BandHistory history;
  int h = 0;
  for (auto _ : state) {
    history.Add(&f.unroundedBands[size_t(h) * kBandCount]);
    benchmark::DoNotOptimize(history.runningSum());
    h = (h + 1) % kHops;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StageRunningSums);

// One event's quantisation (four blocks against 256 codewords each), with one nearest codeword
// and with three.
void CodebookSearch(benchmark::State& state) {
  const Counted& events = TheEvents();
  const int count = int(state.range(0));
  std::vector<unsigned char> indices(size_t(kBlocksPerEvent * count));
  std::vector<double> distances(size_t(kBlocksPerEvent * count));
  int e = 0;
  for (auto _ : state) {
    quantizeBlocks(&events.blocks[size_t(e) * kBlocksPerEvent * kBlockSize], count, indices.data(),
                   distances.data());
    benchmark::DoNotOptimize(indices.data());
    e = (e + 1) % events.events;
  }
  state.SetItemsProcessed(state.iterations());
  const double eventsPerHop = double(events.events) / kHops;
  state.counters["per_hop"] =
      benchmark::Counter(double(state.iterations()) / eventsPerHop,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CodebookSearch)->Arg(1)->Arg(3);

}  // namespace

int main(int argc, char** argv) {
  // The set-up of the first transform of a process, before any other.
  std::vector<float> frame(kFrameSize, 0.25f), spectrum(2 * kFrameSize);
  const auto start = std::chrono::steady_clock::now();
  {
    SpectrumTransform transform(kFrameSize);
    transform.transform(frame.data(), spectrum.data());
  }
  const std::chrono::duration<double, std::micro> setup = std::chrono::steady_clock::now() - start;
  printf("first transform of the process, set-up included: %.0f us\n", setup.count());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
