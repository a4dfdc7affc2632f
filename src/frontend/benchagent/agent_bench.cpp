// The cost of one agent run against the cost of starting and ending a trivial process, measured in the
// same rounds: "-diagversion", getProcessStatus and a running job's status poll, with the shipped
// diagconfig.xml (the supported-systems check on the default machine) and with anySystem="1"; then the
// same again with 1,000 extra processes on the machine. The ratio is what start-up adds on top of the
// process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/e2e/agent_harness.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"

namespace {

// One installation per configuration, each with a job of its own, so no configuration is written while
// the runs are timed (the write-back of a file just replaced fell into the next run, -diagversion,
// which reads no configuration, included).
struct Installation {
  bool shipped = false;
  std::unique_ptr<agenttest::AgentSandbox> sandbox;
  std::string jobId;
};
Installation installations[2];
// The answers are captured in files: on a disk file system closing a file written after it was
// truncated starts its write-back at once, so every answering run paid for a disk write that the
// trivial process, which writes nothing, did not. In memory each pays only for itself.
std::string captureDirectory;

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

const char* const anySystemConfig = "<diagConfig anySystem=\"1\"><tc name=\"libexamplebench.so\" load=\"1\"/></diagConfig>\n";

void useConfig(Installation& installation, bool shipped) {
  // Copied, never linked: the other form is written over it.
  if (shipped)
    installation.sandbox->writeConfig(
        agenttest::readWholeFile(agenttest::fs::path(OSTREL_BIN_DIR) / "diagconfig.xml"));
  else
    installation.sandbox->writeConfig(anySystemConfig);
  const int fd = open((installation.sandbox->agentDir() / "diagconfig.xml").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// A job that runs for the whole measurement: one long real-time test, restarted should it end. It runs
// on the sandbox's own machine, whose description has the example component's disks (the default
// machine has none, and a job there ends at once with "Device not found"); the polls read its record
// whatever machine they are given. It is started under the configuration that loads the example
// component, which the installation then gets its own in place of.
void ensureRunningJob(Installation& installation) {
  agenttest::AgentSandbox& sandbox = *installation.sandbox;
  std::string& jobId = installation.jobId;
  if (!jobId.empty()) {
    const std::string state = attribute(sandbox.run("<getProcessStatus processID=\"" + jobId + "\"/>").out, "state");
    if (state == "running") return;
    sandbox.run("<getProcessResult processID=\"" + jobId + "\"/>");
  }
  useConfig(installation, false);
  if (!agenttest::fs::exists(sandbox.writeDir() / "libexamplebench.so.dat")) {
    // A test runs on the devices an identification saved, as a front end runs one first.
    const std::string id =
        attribute(sandbox.run("<startProcess><diagID serialize=\"1\" language=\"en\"/></startProcess>").out,
                  "processID");
    for (int i = 0; i < 3000 && attribute(sandbox.run("<getProcessStatus processID=\"" + id + "\"/>").out,
                                          "state") != "completed";
         ++i)
      platform::sleepMs(10);
    sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  }
  const std::string test =
      "<runTest component=\"libexamplebench.so\" device=\"exdisk0\" test=\"longTest\" steps=\"100000\" "
      "stepMs=\"100\"/>";
  // In real time, as a front end sees a job: a scaled clock would have it rewrite its record every few
  // milliseconds, and the polls would wait on its lock.
  jobId = attribute(
      sandbox.run("<startProcess><diagRun>" + test + "</diagRun></startProcess>", {}, {{"OSTRELTIMESCALE", "1"}}).out,
      "processID");
  // Polled until the child has taken up its record, so every measured poll sees a job under way.
  for (int i = 0; i < 500; ++i) {
    const std::string status = sandbox.run("<getProcessStatus processID=\"" + jobId + "\"/>").out;
    if (attribute(status, "childInitialized") == "1" && attribute(status, "state") == "running") {
      if (installation.shipped) useConfig(installation, true);
      return;
    }
    platform::sleepMs(10);
  }
  std::printf("the job did not start running\n");
  std::exit(1);
}

// One run of each case; false when the agent did not answer as it should.
using Case = bool (*)(Installation&);

bool trivialProcess(Installation&) {
  return agenttest::runProgram("/bin/true", {}, "", {}, captureDirectory).exitCode == 0;
}

bool diagVersion(Installation& installation) {
  auto result = installation.sandbox->run("", {"-diagversion"}, defaultMachine());
  return result.exitCode == 0 && !result.out.empty();
}

bool getProcessStatus(Installation& installation) {
  auto result = installation.sandbox->run("<getProcessStatus/>", {}, defaultMachine());
  return result.exitCode == 0 && result.out.find("processStatus") != std::string::npos;
}

bool jobStatusPoll(Installation& installation) {
  auto result =
      installation.sandbox->run("<getProcessStatus processID=\"" + installation.jobId + "\"/>", {}, defaultMachine());
  return result.exitCode == 0 && attribute(result.out, "state") == "running";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Rounds in which every case runs once, so the machine's load falls on all of them alike; the median
// wall time of each, and its ratio to the trivial process's.
void measure(const char* heading, int rounds) {
  struct Row {
    const char* name;
    Installation& installation;
    Case run;
    std::vector<double> seconds;
  };
  Installation& shipped = installations[0];
  Installation& any = installations[1];
  std::vector<Row> rows = {{"trivial process", any, trivialProcess, {}},
                           {"-diagversion, shipped diagconfig.xml", shipped, diagVersion, {}},
                           {"-diagversion, anySystem=\"1\"", any, diagVersion, {}},
                           {"getProcessStatus, shipped diagconfig.xml", shipped, getProcessStatus, {}},
                           {"getProcessStatus, anySystem=\"1\"", any, getProcessStatus, {}},
                           {"job status poll, shipped diagconfig.xml", shipped, jobStatusPoll, {}},
                           {"job status poll, anySystem=\"1\"", any, jobStatusPoll, {}}};
  for (Installation& installation : installations) ensureRunningJob(installation);
  for (int round = 0; round < rounds; ++round) {
    for (Row& row : rows) {
      const auto start = std::chrono::steady_clock::now();
      if (!row.run(row.installation)) {
        std::printf("%s: the agent failed\n", row.name);
        return;
      }
      row.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double trivial = median(rows.front().seconds);
  std::printf("%s (%d rounds, median wall time):\n", heading, rounds);
  for (const Row& row : rows)
    std::printf("  %-42s %6.2f ms  ratio %.2f\n", row.name, median(row.seconds) * 1e3, median(row.seconds) / trivial);
}

}  // namespace

int main() {
  captureDirectory = "/dev/shm/ostrel-bench-capture-XXXXXX";
  if (!agenttest::fs::is_directory("/dev/shm") || mkdtemp(captureDirectory.data()) == nullptr) captureDirectory.clear();
  std::error_code error;
  for (int i = 0; i < 2; ++i) {
    Installation& installation = installations[i];
    installation.shipped = i == 0;
    installation.sandbox = std::make_unique<agenttest::AgentSandbox>(i == 0 ? "bench-shipped" : "bench-any");
    if (captureDirectory.empty())
      captureDirectory = installation.sandbox->captureDirectory().string();
    else
      installation.sandbox->setCaptureDirectory(captureDirectory);
    installation.sandbox->linkFromBin("ostreltc");
    installation.sandbox->linkFromBin("ostrelcdm");
    agenttest::fs::create_hard_link(agenttest::fs::path(OSTREL_TEST_BIN_DIR) / "libexamplebench.so",
                                    installation.sandbox->agentDir() / "libexamplebench.so", error);
  }
  constexpr int rounds = 150;
  measure("quiet machine", rounds);
  {
    // 1,000 more processes, sleeping until the run is over.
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
    measure(("with " + std::to_string(extra.size()) + " extra processes").c_str(), rounds);
    for (std::uint32_t pid : extra) platform::killProcess(pid);
  }
  for (Installation& installation : installations) {
    if (!installation.jobId.empty())
      installation.sandbox->run("<cancelProcess processID=\"" + installation.jobId + "\"/>", {}, defaultMachine());
    installation.sandbox.reset();
  }
  if (captureDirectory.rfind("/dev/shm/", 0) == 0) agenttest::fs::remove_all(captureDirectory, error);
  return 0;
}
