// The survey's data path against `dmidecode --from-dump`, in one run, over the default machine's SMBIOS
// table and generated ones of 2,000, 10,000 and 30,000 structures (the default's structures over and
// over, by the project's table tool): the identification of the inspection component as the front end
// drives it (start, status polls, the result fetched), against dmidecode's whole run on the same dump.
// Prescribed sleeps are scaled down to 1 % for the timing, so what is measured is the data path, not
// the design's waits. A second pass in real time takes each process's peak resident set size (job
// process and component host from the kernel's VmHWM while they wait for their results to be fetched,
// the front end's result command from its rusage), per table byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/e2e/agent_harness.h"
#include "platform/process/child_process.h"
#include "smbiostable.h"

namespace {

namespace fs = std::filesystem;

using agenttest::readWholeFile;
using agenttest::writeWholeFile;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A program run to its end with the input and environment given; its output and peak resident set.
agenttest::RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& input, const std::map<std::string, std::string>& environment,
                                const fs::path& scratch) {
  return agenttest::runProgram(program, arguments, input, environment, scratch, std::chrono::seconds(600));
}

std::string attribute(const std::string& text, const std::string& name) {
  auto at = text.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// The peak resident set (VmHWM) of a running process, in kB; 0 when it is gone.
long peakOf(std::uint32_t pid) {
  const std::string status = readWholeFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

struct Survey {
  double seconds = 0;
  std::size_t resultBytes = 0;
  bool completed = false;
  long jobKb = 0, hostKb = 0, frontKb = 0;
};

// One identification from its start to its fetched result. In the measuring pass, the job's and the
// host's peaks are watched while they run.
Survey survey(const fs::path& dir, const std::string& scale, bool watch) {
  const std::string agent = (fs::path(OSTREL_BIN_DIR) / "benchagent").string();
  const std::string host = fs::canonical(fs::path(OSTREL_BIN_DIR) / "ostreltc").string();
  const std::map<std::string, std::string> environment{
      {"OSTRELMACHINE", (dir / "machine").string()}, {"OSTRELWRITEDIR", (dir / "write").string()},
      {"OSTRELTIMESCALE", scale}};
  fs::remove_all(dir / "write");
  fs::create_directories(dir / "write");
  Survey result;
  const auto start = std::chrono::steady_clock::now();
  const std::string started = runProgram(agent, {},
                                         "<startProcess><diagID language=\"en\" configFile=\"" +
                                             (dir / "diagconfig.xml").string() + "\"/></startProcess>",
                                         environment, dir)
                                  .out;
  const std::string id = attribute(started, "processID");
  if (id.empty()) return result;
  const auto job = static_cast<std::uint32_t>(std::stoul(id));
  for (int i = 0; i < 200000; ++i) {
    if (watch) {
      result.jobKb = std::max(result.jobKb, peakOf(job));
      for (std::uint32_t pid : platform::listProcessesByPath(host)) result.hostKb = std::max(result.hostKb, peakOf(pid));
    }
    const std::string status = runProgram(agent, {}, "<getProcessStatus processID=\"" + id + "\"/>", environment, dir).out;
    const std::string state = attribute(status, "state");
    if (state == "completed" || state == "crashed" || state == "canceled") {
      result.completed = state == "completed";
      break;
    }
  }
  if (watch) result.jobKb = std::max(result.jobKb, peakOf(job));
  const agenttest::RunResult fetched = runProgram(agent, {}, "<getProcessResult processID=\"" + id + "\"/>", environment, dir);
  result.seconds = seconds(start);
  result.resultBytes = fetched.out.size();
  result.frontKb = fetched.peakKb;
  return result;
}

// The best of `runs` wall times of dmidecode's whole run on the dump.
double dmidecodeSeconds(const fs::path& dump, const fs::path& scratch, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    runProgram("/usr/sbin/dmidecode", {"--from-dump", dump.string()}, "", {}, scratch);
    best = std::min(best, seconds(start));
  }
  return best;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("ostrel-surveybench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The default machine with the table in place of its own, read from the dump's entry point.
  fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", dir / "machine", fs::copy_options::recursive);
  std::string machine = readWholeFile(dir / "machine" / "machine.xml");
  const auto smbios = machine.find("<smbios ");
  machine.replace(smbios, machine.find("/>", smbios) + 2 - smbios, "<smbios file=\"smbios.bin\"/>");
  writeWholeFile(dir / "machine" / "machine.xml", machine);
  writeWholeFile(dir / "diagconfig.xml", "<diagConfig anySystem=\"1\"><tc name=\"libinventorybench.so\" load=\"1\"/></diagConfig>\n");
  const std::string defaultTable = readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines" / "default" / "smbios.xml");

  for (std::size_t count : {std::size_t{0}, std::size_t{2000}, std::size_t{10000}, std::size_t{30000}}) {
    const std::vector<std::uint8_t> dump =
        smbiostable::buildFromXml(count == 0 ? defaultTable : smbiostable::repeatedDescription(defaultTable, count));
    const fs::path dumpPath = dir / "machine" / "smbios.bin";
    writeWholeFile(dumpPath, std::string(dump.begin(), dump.end()));
    const int runs = count >= 10000 ? 3 : 5;
    const double dmidecode = dmidecodeSeconds(dumpPath, dir, runs);
    Survey best;
    best.seconds = 1e9;
    bool allCompleted = true;
    for (int i = 0; i < runs; ++i) {
      const Survey one = survey(dir, "0.01", false);
      allCompleted = allCompleted && one.completed;
      if (one.seconds < best.seconds) best = one;
    }
    const Survey memory = survey(dir, "1", true);
    const double tableBytes = static_cast<double>(dump.size() - 0x20);
    std::printf("%5zu structures, %8.0f table bytes: survey %.1f ms, dmidecode %.1f ms, ratio %.2f%s; result %zu bytes; "
                "peak RSS per table byte: job process %.1f, component host %.1f, front end %.1f\n",
                count ? count : std::size_t{131}, tableBytes, best.seconds * 1e3, dmidecode * 1e3,
                best.seconds / dmidecode, allCompleted && memory.completed ? "" : " (NOT COMPLETED)", best.resultBytes,
                static_cast<double>(memory.jobKb) * 1024 / tableBytes, static_cast<double>(memory.hostKb) * 1024 / tableBytes,
                static_cast<double>(memory.frontKb) * 1024 / tableBytes);
  }
  fs::remove_all(dir);
  return 0;
}
