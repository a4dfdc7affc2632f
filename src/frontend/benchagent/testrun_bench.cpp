// The agent's overhead per test: a test run of 50 trivial tests through the real agent, job process and
// hosts, in real time (no time scale), one test at a time (all on one device). Every test needs at least
// the one 100 ms poll step in which the job sees it finished; what a test costs beyond that step is the
// agent's own overhead (host start, record traffic, logs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "../../../tests/e2e/agent_harness.h"

namespace {

constexpr int testCount = 50;
constexpr double pollStepMs = 100.0;

std::string attribute(const std::string& text, const std::string& name) {
  auto at = text.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

std::unique_ptr<agenttest::AgentSandbox> sandbox;
const std::map<std::string, std::string> realTime{{"OSTRELTIMESCALE", "1"}};

// Starts the job and polls its status until it ends; returns the job's process id.
std::string runJob(const std::string& job, benchmark::State& state) {
  auto started = sandbox->run("<startProcess>" + job + "</startProcess>", {}, realTime);
  std::string id = attribute(started.out, "processID");
  if (id.empty()) {
    state.SkipWithError(("start failed: " + started.out + started.err).c_str());
    return id;
  }
  for (;;) {
    std::string status = sandbox->run("<getProcessStatus processID=\"" + id + "\"/>", {}, realTime).out;
    std::string s = attribute(status, "state");
    if (s == "completed" || s == "canceled" || s == "crashed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sandbox->run("<getProcessResult processID=\"" + id + "\"/>", {}, realTime);
  return id;
}

void TestRunOf50TrivialTests(benchmark::State& state) {
  std::string tests;
  for (int i = 0; i < testCount; ++i)
    tests += "<runTest component=\"libexamplebench.so\" device=\"exdisk0\" test=\"quickTest\"/>";
  for (auto _ : state) runJob("<diagRun>" + tests + "</diagRun>", state);
  state.counters["tests"] = testCount;
}

BENCHMARK(TestRunOf50TrivialTests)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

class PerTestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0) seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sandbox = std::make_unique<agenttest::AgentSandbox>("testrunbench");
  sandbox->linkFromBin("ostreltc");
  sandbox->linkFromBin("ostrelcdm");
  std::error_code error;
  agenttest::fs::create_hard_link(agenttest::fs::path(OSTREL_TEST_BIN_DIR) / "libexamplebench.so",
                                  sandbox->agentDir() / "libexamplebench.so", error);
  sandbox->writeConfig("<diagConfig anySystem=\"0\"><tc name=\"libexamplebench.so\" load=\"1\"/></diagConfig>\n");
  // The test run loads the state that an identification saves.
  auto id = sandbox->run("<startProcess><diagID serialize=\"1\"/></startProcess>", {}, realTime);
  std::string job = attribute(id.out, "processID");
  for (int i = 0; i < 600 && !job.empty(); ++i) {
    std::string s = attribute(sandbox->run("<getProcessStatus processID=\"" + job + "\"/>", {}, realTime).out, "state");
    if (s == "completed" || s == "canceled" || s == "crashed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sandbox->run("<getProcessResult processID=\"" + job + "\"/>", {}, realTime);

  PerTestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double perTestMs = reporter.seconds * 1000.0 / testCount;
  std::printf("per test: %.1f ms against the %.0f ms poll step; agent overhead per test: %.1f ms\n", perTestMs,
              pollStepMs, perTestMs - pollStepMs);
  sandbox.reset();
  benchmark::Shutdown();
  return 0;
}
