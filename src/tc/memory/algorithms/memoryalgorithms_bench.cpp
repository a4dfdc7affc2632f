// Each word test's algorithm over one 256 MB chunk of locked pages, beside memset and memcpy over the
// same chunk. Every figure is also given per byte the algorithm touches (loads and stores, counted once
// through a counting access pair), so algorithms of different pass counts and other memory testers
// compare by throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/text/zunerror.h"
#include "platform/memory/physical_pages.h"
#include "platform/os/env.h"
#include "tc/memory/algorithms/addressalgorithm.h"
#include "tc/memory/algorithms/marchalgorithm.h"
#include "tc/memory/algorithms/noisealgorithm.h"
#include "tc/memory/algorithms/randomaddressalgorithm.h"
#include "tc/memory/algorithms/sequentialreadalgorithm.h"
#include "tc/memory/algorithms/walkalgorithm.h"
#include "tc/memory/framework/allocator.h"

namespace {

constexpr std::uint64_t chunkBytes = 256ull << 20;

// Plain accesses that also count the bytes they move.
struct CountingAccess {
  std::uint64_t Load(const void* address) {
    bytes += 8;
    return PlainMemoryAccess::Load(address);
  }
  void Store(void* address, std::uint64_t value) {
    bytes += 8;
    PlainMemoryAccess::Store(address, value);
  }
  std::uint32_t Load32(const void* address) {
    bytes += 4;
    return PlainMemoryAccess::Load32(address);
  }
  std::uint64_t bytes = 0;
};

// One chunk of locked pages for the whole program.
struct LockedChunk {
  LockedChunk() {
    platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(chunkBytes));
    std::uint64_t start = platform::lowestApplicationAddress(), end = start + chunkBytes, size = chunkBytes, count = 0;
    allocator.Open(start, end, size, count);
    address = allocator.AllocateChunk(start, chunkBytes);
    if (!address) throw ZunError("Cannot allocate physical pages", "", "");
  }
  ~LockedChunk() {
    allocator.ReleaseChunk();
    allocator.Close();
  }
  WindowsUserSpaceAllocator allocator;
  void* address = nullptr;
};

LockedChunk& chunk() {
  static LockedChunk locked;
  return locked;
}

template <class Algorithm>
void runAlgorithm(benchmark::State& state) {
  void* block = chunk().address;
  Algorithm algorithm;
  CountingAccess counting;
  if constexpr (std::is_same_v<Algorithm, RandomAddressAlgorithm>) {
    algorithm.GetParameters();
    algorithm.Check(counting, block, chunkBytes);
  } else {
    Algorithm::Check(counting, block, chunkBytes);
  }
  for (auto _ : state) benchmark::DoNotOptimize(algorithm.Run(block, chunkBytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * counting.bytes));
  state.counters["touchedPerByte"] = static_cast<double>(counting.bytes) / static_cast<double>(chunkBytes);
}

void runMemset(benchmark::State& state) {
  void* block = chunk().address;
  int value = 0;
  for (auto _ : state) {
    std::memset(block, ++value, chunkBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunkBytes));
  state.counters["touchedPerByte"] = 1;
}

void runMemcpy(benchmark::State& state) {
  auto* block = static_cast<std::uint8_t*>(chunk().address);
  for (auto _ : state) {
    std::memcpy(block + chunkBytes / 2, block, chunkBytes / 2);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunkBytes));
  state.counters["touchedPerByte"] = 1;
}

}  // namespace

BENCHMARK(runAlgorithm<AddressAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<RandomAddressAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<SequentialReadAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<MarchAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<NoiseAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<WalkAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runMemset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
