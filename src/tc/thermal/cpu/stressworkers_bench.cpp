// The multi-threaded stress worker on the processors a stress run may load (OSTRELSTRESSPROCESSORS caps
// them), beside `stress-ng --cpu N --taskset LIST --timeout T --metrics-brief` on the same processors for
// the same time, in one run. The figure is work per second of real time: our units (one complex square
// root each) against stress-ng's bogo operations, and the ratio of the two. Their units differ, so the
// ratio is a yardstick to watch across changes, not a verdict; a ratio that drops says our threads lost
// processor time (a lock, a missed binding), not that the arithmetic got slower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/os/clock.h"
#include "platform/process/affinity.h"
#include "platform/process/command_runner.h"
#include "tc/thermal/cpu/multithreadedstressalgorithm.h"
#include "tc/thermal/cpu/simplestressalgorithm.h"
#include "tc/thermal/cpu/stressprocessors.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"

namespace {

constexpr int runSeconds = 3;

// The system's numbers of the logical indices, as taskset takes them.
std::string taskList(const std::set<unsigned long long>& processors) {
  std::vector<int> system;
  const std::uint64_t mask = platform::processAffinityMask().value_or(0);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask & (std::uint64_t{1} << cpu)) system.push_back(cpu);
  std::string list;
  for (const unsigned long long index : processors)
    if (index < system.size()) list += (list.empty() ? "" : ",") + std::to_string(system[index]);
  return list;
}

// stress-ng's bogo operations per second of real time on the processors; 0 when it cannot run.
double stressNgRate(std::size_t count, const std::string& list) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("ostrelstress_bench." + std::to_string(platform::currentThreadId()) + ".txt");
  platform::CommandRequest request;
  request.argv = {"stress-ng", "--cpu", std::to_string(count), "--taskset", list, "--timeout",
                  std::to_string(runSeconds), "--metrics-brief"};
  request.stdoutPath = request.stderrPath = log.string();
  const int status = platform::runCommand(request);
  std::ifstream in(log);
  double rate = 0;
  // "stress-ng: metrc: [pid] cpu <bogo ops> <real> <usr> <sys> <bogo ops/s real> <bogo ops/s usr+sys>"
  for (std::string line; status == 0 && std::getline(in, line);) {
    const std::size_t at = line.find("] cpu ");
    if (line.find("metrc:") == std::string::npos || at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 6));
    double ops = 0, real = 0, user = 0, system = 0;
    fields >> ops >> real >> user >> system >> rate;
  }
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  return rate;
}

void BM_MultiThreadedStressBesideStressNg(benchmark::State& state) {
  const std::set<unsigned long long> processors = cpu::stressProcessors();
  const auto threads = boost::make_shared<ThreadOperations>();
  const auto time = boost::make_shared<CommonTimeOperations>();
  const auto simple = boost::make_shared<cpu::SimpleStressAlgorithm>(threads, time);
  cpu::MultiThreadedStressAlgorithm workers(threads, time, processors, simple);
  // Seconds of real time whatever the clock's scale.
  const auto duration =
      boost::posix_time::milliseconds(static_cast<long long>(runSeconds * 1000 / platform::timeScale()));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    workers.runFor(duration);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours = static_cast<double>(simple->unitsDone()) / std::max(seconds, 1e-6);
  const std::string list = taskList(processors);
  const double theirs = processors.empty() ? 0 : stressNgRate(processors.size(), list);
  if (theirs == 0) state.SkipWithError(("stress-ng did not run on processors " + list).c_str());
  state.SetLabel(std::to_string(processors.size()) + " processors: " + list);
  state.counters["units/s"] = ours;
  state.counters["stress-ng bogo ops/s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_MultiThreadedStressBesideStressNg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
