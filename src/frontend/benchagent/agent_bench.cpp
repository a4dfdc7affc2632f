// The cost of one agent run against the cost of starting and ending a trivial process, measured in the
// same run: "-diagversion", getProcessStatus and a running job's status poll, with the shipped
// diagconfig.xml (the supported-systems check on the default machine) and with anySystem="1"; then the
// same again with 1,000 extra processes on the machine. The ratio is what start-up adds on top of the
// process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/e2e/agent_harness.h"
#include "platform/child_process.h"

namespace {

std::unique_ptr<agenttest::AgentSandbox> sandbox;
std::string jobId;

std::string attribute(const std::string& text, const std::string& name) {
  auto at = text.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// The default machine, which the shipped configuration's check reads.
std::map<std::string, std::string> defaultMachine() {
  return {{"OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string()}, {"OSTRELTIMESCALE", "1"}};
}

void useConfig(bool shipped) {
  // Copied, never linked: the other form is written over it.
  if (shipped)
    sandbox->writeConfig(agenttest::readWholeFile(agenttest::fs::path(OSTREL_BIN_DIR) / "diagconfig.xml"));
  else
    sandbox->writeConfig("<diagConfig anySystem=\"1\"><tc name=\"libexamplebench.so\" load=\"1\"/></diagConfig>\n");
}

// A job that runs for the whole measurement: one long real-time test, restarted should it end.
void ensureRunningJob() {
  if (!jobId.empty()) {
    const std::string state =
        attribute(sandbox->run("<getProcessStatus processID=\"" + jobId + "\"/>", {}, defaultMachine()).out, "state");
    if (state == "running" || state == "started" || state == "waiting") return;
    sandbox->run("<getProcessResult processID=\"" + jobId + "\"/>", {}, defaultMachine());
  }
  const std::string test =
      "<runTest component=\"libexamplebench.so\" device=\"exdisk0\" test=\"longTest\" steps=\"100000\" "
      "stepMs=\"100\"/>";
  jobId = attribute(sandbox->run("<startProcess><diagRun>" + test + "</diagRun></startProcess>", {}, defaultMachine()).out,
                    "processID");
}

void TrivialProcess(benchmark::State& state) {
  for (auto _ : state) {
    auto result = agenttest::runProgram("/bin/true", {}, "", {}, sandbox->writeDir());
    if (result.exitCode != 0) state.SkipWithError("/bin/true failed");
  }
}

void DiagVersion(benchmark::State& state) {
  useConfig(state.range(0) != 0);
  for (auto _ : state) {
    auto result = sandbox->run("", {"-diagversion"}, defaultMachine());
    if (result.exitCode != 0 || result.out.empty()) state.SkipWithError("agent failed");
  }
}

void GetProcessStatus(benchmark::State& state) {
  useConfig(state.range(0) != 0);
  for (auto _ : state) {
    auto result = sandbox->run("<getProcessStatus/>", {}, defaultMachine());
    if (result.exitCode != 0 || result.out.rfind("<processStatus", 0) != 0)
      state.SkipWithError(("agent failed: " + (result.out + result.err).substr(0, 300)).c_str());
  }
}

void JobStatusPoll(benchmark::State& state) {
  useConfig(state.range(0) != 0);
  ensureRunningJob();
  const std::string poll = "<getProcessStatus processID=\"" + jobId + "\"/>";
  for (auto _ : state) {
    auto result = sandbox->run(poll, {}, defaultMachine());
    if (result.exitCode != 0 || attribute(result.out, "state").empty()) state.SkipWithError("agent failed");
  }
}

// Arg 1: the shipped diagconfig.xml; 0: anySystem="1".
BENCHMARK(TrivialProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(DiagVersion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(GetProcessStatus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(JobStatusPoll)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(TrivialProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Keeps the mean wall time of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void report(const RatioReporter& reporter, const char* heading) {
  // The trivial process runs first and last; their mean is the reference.
  double process = 0;
  int runs = 0;
  for (const auto& [name, seconds] : reporter.seconds)
    if (name.rfind("TrivialProcess", 0) == 0) {
      process += seconds;
      ++runs;
    }
  if (runs == 0 || process <= 0) return;
  process /= runs;
  std::printf("%s: trivial process %.2f ms\n", heading, process * 1e3);
  for (const auto& [name, seconds] : reporter.seconds)
    if (name.rfind("TrivialProcess", 0) != 0)
      std::printf("  %-40s %.2f ms, ratio %.2f\n", name.c_str(), seconds * 1e3, seconds / process);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sandbox = std::make_unique<agenttest::AgentSandbox>("bench");
  sandbox->linkFromBin("ostreltc");
  sandbox->linkFromBin("ostrelcdm");
  std::error_code error;
  agenttest::fs::create_hard_link(agenttest::fs::path(OSTREL_BIN_DIR) / "test_components" / "libexamplebench.so",
                                  sandbox->agentDir() / "libexamplebench.so", error);
  {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter, "quiet machine");
  }
  // The next pass starts with no job, as this one did.
  if (!jobId.empty()) sandbox->run("<cancelProcess processID=\"" + jobId + "\"/>", {}, defaultMachine());
  jobId.clear();
  {
    // 1,000 more processes, each waiting on its end of a pipe until the run is over.
    std::vector<std::uint32_t> extra;
    for (int i = 0; i < 1000; ++i) {
      platform::ChildProcessOptions options;
      options.program = "/bin/sleep";
      options.arguments = {"600"};
      std::string why;
      const std::uint32_t pid = platform::spawnSuspended(options, why);
      if (pid == 0 || !platform::resumeChildProcess(pid)) break;
      extra.push_back(pid);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("%zu extra processes\n", extra.size());
    report(reporter, "with the extra processes");
    for (std::uint32_t pid : extra) platform::killProcess(pid);
  }
  if (!jobId.empty()) sandbox->run("<cancelProcess processID=\"" + jobId + "\"/>", {}, defaultMachine());
  sandbox.reset();
  benchmark::Shutdown();
  return 0;
}
