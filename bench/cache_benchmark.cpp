// The analysis cache's append of one 8-byte record, alone (the record waits in the stdio buffer)
// and followed by the flush that puts it in the file at once, as the run does after each track.
// The cache file lives below a throwaway HOME on the folder's own file system (TMPDIR, else
// /tmp).
//
//   build/release/bench/cache_benchmark
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/harkwell.h"
#include "wire/message_format.h"

namespace {

using brek::zomelo::Harkwell;

void Append(benchmark::State& state, bool flush) {
  Harkwell engine;
  if (engine.OpenCache() != 0) {
    state.SkipWithError("the cache cannot be opened");
    return;
  }
  uint8_t id[8];
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    brek::zomelo::PutU32BE(id, uint32_t(n >> 32));
    brek::zomelo::PutU32BE(id + 4, uint32_t(n));
    if (engine.AddToCache(id) != 0 || (flush && engine.FlushCache() != 0)) {
      state.SkipWithError("the cache cannot be written");
      return;
    }
  }
}

void AppendOnly(benchmark::State& state) { Append(state, false); }
void AppendAndFlush(benchmark::State& state) { Append(state, true); }

BENCHMARK(AppendOnly);
BENCHMARK(AppendAndFlush);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string home =
      std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/harkwell-cache-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code error;
  std::filesystem::remove_all(home, error);
  return 0;
}
