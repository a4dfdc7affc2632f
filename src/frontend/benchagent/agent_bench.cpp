// The cost of one agent run that answers getProcessStatus, against the cost of starting and ending a
// trivial process, measured in the same run; the ratio is what start-up adds on top of the process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "../../../tests/e2e/agent_harness.h"

namespace {

std::unique_ptr<agenttest::AgentSandbox> sandbox;

void TrivialProcess(benchmark::State& state) {
  for (auto _ : state) {
    auto result = agenttest::runProgram("/bin/true", {}, "", {}, sandbox->writeDir());
    if (result.exitCode != 0) state.SkipWithError("/bin/true failed");
  }
}

void GetProcessStatus(benchmark::State& state) {
  for (auto _ : state) {
    auto result = sandbox->run("<getProcessStatus/>");
    if (result.exitCode != 0 || result.out != "<processStatus/>\n") state.SkipWithError("agent failed");
  }
}

BENCHMARK(TrivialProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(GetProcessStatus)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the mean wall time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sandbox = std::make_unique<agenttest::AgentSandbox>("bench");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double process = reporter.seconds["TrivialProcess/min_time:1.000"];
  double agent = reporter.seconds["GetProcessStatus/min_time:1.000"];
  if (process > 0 && agent > 0)
    std::printf("getProcessStatus run %.2f ms, trivial process %.2f ms, ratio %.2f\n", agent * 1e3, process * 1e3,
                agent / process);
  sandbox.reset();
  return 0;
}
