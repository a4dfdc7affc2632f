// Each word test's algorithm over one 256 MB chunk of locked pages, beside memset and memcpy over the
// same chunk. Every figure is also given per byte the algorithm touches (loads and stores, counted once
// through a counting access pair), so algorithms of different pass counts and other memory testers
// compare by throughput.
//
// Then a word test through the agent (benchagent, its job, the host, the component on the default
// machine, 256 MB granted, the fast clock), beside memtester on the same size in one run, the two
// alternating, medians of five rounds. memtester runs its stuck address test (16 passes, each writing
// and reading every word) and, with MEMTESTER_TEST_MASK=1, its random value test (each word written and
// read once): 34 touched bytes a byte. Our job's whole wall time counts, from its start to its result.
//
// Measured on a 15-processor machine, ratios to memtester per touched byte, median (lowest-highest) of
// five rounds, two runs each, before -> after the page set became anonymous memory that a window takes
// by moving page tables, backed and let go in parallel slices, instead of a memory file whose pages
// each were allocated, zeroed and mapped again into every window, and the address test read plain
// memory in runs (load 1.0-1.2):
//   addressTest (2 touched bytes a byte)   0.25 (0.23-0.26) -> 0.60-0.61 (0.51-0.65)
//   noiseTest   (3)                        0.37-0.38 (0.34-0.39) -> 0.83-0.90 (0.82-0.95)
//   marchTest   (12)                       1.14 (1.07-1.23) -> 2.02-2.08 (1.96-2.34)
// Then backed in four slices instead of eight (one build, the count alternated, two runs of each,
// load 0.6-1.5): the address test 0.54-0.56 -> 0.67-0.70, noise 0.76-0.86 -> 0.86-1.01, march
// 2.06-2.07 -> 2.26-2.36; more slices contend for the page allocator and back a set more slowly.
// Of an address run's 0.14-0.15 s at 256 MB the algorithm takes 0.03 s in its eight chunks, the job's
// fixed cost (the agent, the job, its hosts and the component, as with 1 MB; a prescribed wait of 4 ms
// at this clock among it) 0.05 s, backing 65,536 small pages 0.03 s and letting them go 0.03 s, most
// of it the system unlocking them one by one. Huge pages would cut that, but on this virtual machine
// they are slower and by turns: freed blocks go back to the host, and each comes back a fault at a
// time. memtester spreads its own set-up over 34 touched bytes.
// Then each tested chunk's pages dropped where they lie, locked, on two threads beside the test of the
// next chunk, instead of moved home and unlocked (a page at a time, the address space held) with the
// set at its end (one build each, alternated, three runs, load 12 falling to 3): the address test
// 0.65-0.70 (median 0.68) -> 0.82-0.87 (0.85), march 1.88-1.89 -> 2.05-2.11, noise 0.97-1.04 ->
// 0.81-1.24 (1.24). The march test's pace moves by a fifth with the place of its loop in the library:
// the same change in a build that put the loop 32 bytes on gave 2.56-2.58. Of an address run now the
// set's backing takes some 21 ms, the eight chunks 25 ms, and 3-5 ms of dropping is left after the last.
// Backing the set during the prescribed pause, on threads while the framework's thread waited, made
// every chunk of the march test a quarter slower and was dropped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/e2e/agent_harness.h"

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

// --- Through the agent ---

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t agentBytes = 256ull << 20;
constexpr std::uint64_t agentChunk = 32ull << 20;
constexpr double memtesterTouchedPerByte = 34;
constexpr int rounds = 5;

std::string attribute(const std::string& text, std::size_t from, const std::string& name) {
  auto at = text.find(" " + name + "=\"", from);
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// The installation as built with the memory component alone, on the default machine.
struct MemoryAgent {
  MemoryAgent() : sandbox("memorybench") {
    sandbox.linkEveryFileFromBin();
    sandbox.writeConfig("<diagConfig anySystem=\"0\"><tc name=\"librambench.so\" load=\"1\"/></diagConfig>\n");
    sandbox.setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
    sandbox.setEnvironment("OSTRELMEMORYLIMIT", std::to_string(agentBytes));
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.001");
    const std::string reply = finish(start("<diagID serialize=\"1\"/>"));
    const auto at = reply.find("component=\"librambench.so\"");
    const auto element = at == std::string::npos ? std::string::npos : reply.rfind("<structure ", at);
    if (element != std::string::npos) device = attribute(reply, element, "name");
  }
  std::string start(const std::string& job) {
    return attribute(sandbox.run("<startProcess>" + job + "</startProcess>").out, 0, "processID");
  }
  // Polls the job to its end; its result.
  std::string finish(const std::string& id) {
    for (;;) {
      std::string s = attribute(sandbox.run("<getProcessStatus processID=\"" + id + "\"/>").out, 0, "state");
      if (s.empty() || s == "completed" || s == "canceled" || s == "crashed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sandbox.run("<getProcessResult processID=\"" + id + "\"/>").out;
  }
  // Seconds of a job of one run of `test`; negative when it did not pass.
  double testSeconds(const std::string& test) {
    const auto begin = Clock::now();
    const std::string result = finish(start("<diagRun><runTest component=\"librambench.so\" device=\"" + device +
                                            "\" test=\"" + test + "\" retries=\"0\" chunkSize=\"32M\"/></diagRun>"));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return result.find("currentState=\"passed\"") != std::string::npos ? seconds : -1;
  }
  agenttest::AgentSandbox sandbox;
  std::string device;
};

double memtesterSeconds() {
  const auto begin = Clock::now();
  const std::string command = "MEMTESTER_TEST_MASK=1 memtester " + std::to_string(agentBytes >> 20) + "M 1 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The bytes one chunk's run of the algorithm touches, counted over a chunk of ordinary memory.
template <class Algorithm>
double touchedPerByte() {
  std::vector<std::uint64_t> block(agentChunk / 8);
  Algorithm algorithm;
  CountingAccess counting;
  if constexpr (std::is_same_v<Algorithm, RandomAddressAlgorithm>) algorithm.GetParameters();
  algorithm.Check(counting, block.data(), agentChunk);
  return static_cast<double>(counting.bytes) / static_cast<double>(agentChunk);
}

void throughTheAgent(benchmark::State& state, const std::string& test, double (*perByte)()) {
  static MemoryAgent agent;
  if (agent.device.empty()) {
    state.SkipWithError("the memory device was not identified");
    return;
  }
  const double touched = perByte() * static_cast<double>(agentBytes);
  const double anchorTouched = memtesterTouchedPerByte * static_cast<double>(agentBytes);
  std::vector<double> ours, anchor, ratios;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const double a = memtesterSeconds(), b = agent.testSeconds(test);
      if (a < 0 || b < 0) {
        state.SkipWithError(a < 0 ? "memtester failed" : (test + " did not pass").c_str());
        return;
      }
      ours.push_back(touched / b);
      anchor.push_back(anchorTouched / a);
      ratios.push_back(ours.back() / anchor.back());
    }
  }
  state.counters["MB/s"] = median(ours) / 1e6;
  state.counters["memtester MB/s"] = median(anchor) / 1e6;
  state.counters["ratio"] = median(ratios);
  state.counters["ratio min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio max"] = *std::max_element(ratios.begin(), ratios.end());
}

}  // namespace

BENCHMARK_CAPTURE(throughTheAgent, address, "addressTest", &touchedPerByte<AddressAlgorithm>)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(throughTheAgent, march, "marchTest", &touchedPerByte<MarchAlgorithm>)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(throughTheAgent, noise, "noiseTest", &touchedPerByte<NoiseAlgorithm>)->Iterations(1)->UseRealTime();
BENCHMARK(runAlgorithm<AddressAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<RandomAddressAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<SequentialReadAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<MarchAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<NoiseAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runAlgorithm<WalkAlgorithm>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runMemset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
