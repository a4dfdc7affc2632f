// Each component's identification on the default machine as a front end drives it: the job started,
// its status polled, its result fetched. Per component: the median wall time from the start to the
// fetched result, and the processor time of the job process with its component hosts (they are reaped
// here: this program adopts the job once the starting agent has ended) and of the front end's runs.
// Prescribed sleeps are scaled to 1 %, so what is left is the components' own work and their files.
//
//   identification_bench [--bin DIR]... [--rounds N] [--base DIR] [component...]
//
// The write directories lie under --base (default the temporary directory; its file system is printed,
// since a disk and memory differ most in what they cost here). Each --bin names a build's bin/ directory;
// with several, the rounds alternate between them, so their figures come from the same load.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../../tests/e2e/agent_harness.h"

namespace {

namespace fs = std::filesystem;

std::string attribute(const std::string& text, const std::string& name) {
  auto at = text.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double childrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return cpuSeconds(usage);
}

struct Run {
  bool completed = false;
  double wall = 0, jobCpu = 0, frontCpu = 0;
};

// One identification of the component named in `config`, to its fetched result and the end of its job.
Run identify(const fs::path& bin, const fs::path& config, const fs::path& write, const fs::path& scratch) {
  const std::string agent = (bin / "benchagent").string();
  const std::map<std::string, std::string> environment{{"OSTRELMACHINE", (bin / "machine").string()},
                                                       {"OSTRELWRITEDIR", write.string()},
                                                       {"OSTRELTIMESCALE", "0.01"},
                                                       {"OSTRELSTRESSPROCESSORS", "2"}};
  fs::remove_all(write);
  fs::create_directories(write);
  Run run;
  const double cpuBefore = childrenCpu();
  const auto start = std::chrono::steady_clock::now();
  const std::string started = agenttest::runProgram(agent, {},
                                                    "<startProcess><diagID serialize=\"1\" language=\"en\" configFile=\"" +
                                                        config.string() + "\"/></startProcess>",
                                                    environment, scratch)
                                  .out;
  const std::string id = attribute(started, "processID");
  if (id.empty()) return run;
  std::string state;
  while (state != "completed" && state != "crashed" && state != "canceled") {
    const std::string status =
        agenttest::runProgram(agent, {}, "<getProcessStatus processID=\"" + id + "\"/>", environment, scratch).out;
    state = attribute(status, "state");
    if (state.empty()) return run;
  }
  agenttest::runProgram(agent, {}, "<getProcessResult processID=\"" + id + "\"/>", environment, scratch);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.completed = state == "completed";
  // The job and whatever it left behind, all adopted here: their processor time, host children included.
  double adopted = 0;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
    adopted += cpuSeconds(usage);
  }
  run.jobCpu = adopted;
  run.frontCpu = childrenCpu() - cpuBefore - adopted;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string fileSystemOf(const fs::path& path) {
  struct statfs info{};
  if (statfs(path.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: return "type 0x" + [&] {
      char text[32];
      std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(info.f_type));
      return std::string(text);
    }();
  }
}

// The components the shipped configuration loads, in its order.
std::vector<std::string> shippedComponents(const fs::path& bin) {
  const std::string config = agenttest::readWholeFile(bin / "diagconfig.xml");
  std::vector<std::string> names;
  for (auto at = config.find("<tc name=\""); at != std::string::npos; at = config.find("<tc name=\"", at)) {
    at += 10;
    names.push_back(config.substr(at, config.find('"', at) - at));
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> bins;
  std::vector<std::string> components;
  fs::path base = fs::temp_directory_path();
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bin" && i + 1 < argc) bins.push_back(fs::absolute(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--base" && i + 1 < argc) base = fs::absolute(argv[++i]);
    else components.push_back(arg);
  }
  if (bins.empty()) bins.push_back(OSTREL_BIN_DIR);
  if (components.empty()) components = shippedComponents(bins.front());
  // The job outlives the agent run that started it: adopted here, its processor time can be taken.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path dir = base / ("ostrel-idbench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "scratch");
  std::printf("write directories on %s (%s), %d rounds, OSTRELTIMESCALE=0.01; medians\n", dir.c_str(),
              fileSystemOf(dir).c_str(), rounds);
  std::map<std::string, std::vector<Run>> runs;
  for (const std::string& component : components)
    agenttest::writeWholeFile(dir / (component + ".xml"),
                              "<diagConfig anySystem=\"1\"><tc name=\"" + component + "\" load=\"1\"/></diagConfig>\n");
  for (int round = 0; round < rounds; ++round)
    for (const std::string& component : components)
      for (std::size_t b = 0; b < bins.size(); ++b)
        runs[component + "\t" + std::to_string(b)].push_back(
            identify(bins[b], dir / (component + ".xml"), dir / "write", dir / "scratch"));
  std::printf("%-22s %-4s %10s %14s %14s\n", "component", "bin", "wall ms", "job+hosts ms", "front end ms");
  for (const std::string& component : components)
    for (std::size_t b = 0; b < bins.size(); ++b) {
      const std::vector<Run>& list = runs[component + "\t" + std::to_string(b)];
      std::vector<double> wall, job, front;
      bool completed = true;
      for (const Run& run : list) {
        completed = completed && run.completed;
        wall.push_back(run.wall * 1e3);
        job.push_back(run.jobCpu * 1e3);
        front.push_back(run.frontCpu * 1e3);
      }
      std::printf("%-22s %-4zu %10.1f %14.1f %14.1f%s\n", component.c_str(), b, median(wall), median(job), median(front),
                  completed ? "" : "  (NOT COMPLETED)");
    }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
