// The survey's data path against `dmidecode --from-dump`, in one run, over the default machine's SMBIOS
// table and generated ones of 2,000, 10,000 and 30,000 structures (the default's structures over and
// over, by the project's table tool): the identification of the inspection component as the front end
// drives it (start, status polls, the result fetched), against dmidecode's whole run on the same dump.
// Prescribed sleeps are scaled down to 1 % for the timing, so what is measured is the data path, not
// the design's waits. A second pass in real time takes each process's peak resident set size (job
// process and component host from the kernel's VmHWM while they wait for their results to be fetched,
// the front end's result command from its rusage), per table byte. The result command of that pass is
// started by a small process of the bench's own program: a child started straight from the bench shares
// the bench's memory until its exec, and the kernel keeps that peak as the child's.
//
// Processor time is what the kernel charged every process of a run: the bench makes itself the
// subreaper of its descendants, so the job process (which outlives the front end's start command) and
// the component hosts come back to it and are reaped into RUSAGE_CHILDREN with the front end's commands.
// dmidecode's is taken the same way, its output thrown away. OSTRELBENCHBIN names another build's bin
// directory whose agent, host, component and machine are surveyed instead; SURVEYBENCH_RESULT names a
// file that gets the last answer fetched, to compare two builds' answers; SURVEYBENCH_KEEP keeps the
// scratch directory of a single survey (its machine, table and configuration) for profiling commands.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

// User and system time of every descendant reaped so far.
double processorSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return processorSecondsOf(usage);
}

// Waits for every descendant left (orphans come to the bench as their subreaper), so their time is in
// RUSAGE_CHILDREN; false when one is still alive at the deadline. `reaped` gets the time of those
// reaped here (the job process with the hosts it waited for).
bool reapDescendants(std::chrono::seconds deadline, double* reaped = nullptr) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    rusage usage{};
    const pid_t done = wait4(-1, nullptr, WNOHANG, &usage);
    if (done < 0 && errno == ECHILD) return true;
    if (done > 0) {
      if (reaped) *reaped += processorSecondsOf(usage);
      continue;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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

// The result command as a front end runs it: its answer read through a pipe as it comes (a file
// would charge the command for the page cache the bench's capture needs). Its input is a file.
agenttest::RunResult fetchThroughPipe(const std::string& agent, const std::string& input,
                                      const std::map<std::string, std::string>& environment, const fs::path& scratch) {
  agenttest::RunResult result;
  const std::string inputPath = (scratch / "fetch.in").string();
  writeWholeFile(inputPath, input);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return result;
  std::vector<std::string> envText = agenttest::environmentWith(environment);
  std::vector<char*> envp = agenttest::pointersTo(envText);
  std::vector<std::string> argText{agent};
  std::vector<char*> argv = agenttest::pointersTo(argText);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, agent.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (!failed) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
      if (got > 0) {
        result.out.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.peakKb = usage.ru_maxrss;
  }
  ::close(ends[0]);
  return result;
}

struct Survey {
  double seconds = 0;
  double processorSeconds = 0;
  // Of which the front end's status polls.
  double pollProcessorSeconds = 0;
  int polls = 0;
  // The job process with its hosts, and the front end's result command.
  double jobProcessorSeconds = 0;
  double fetchProcessorSeconds = 0;
  std::size_t resultBytes = 0;
  bool completed = false;
  long jobKb = 0, hostKb = 0, frontKb = 0;
};

// One identification from its start to its fetched result. In the measuring pass, the job's and the
// host's peaks are watched while they run.
fs::path binDirectory() {
  const char* other = std::getenv("OSTRELBENCHBIN");
  return other && *other ? fs::path(other) : fs::path(OSTREL_BIN_DIR);
}

// The program, run by a fork of this small process, and its own peak resident set (kB) written to the
// file; the exit status is the program's.
int runForPeak(const char* peakFile, char** program) {
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::execv(program[0], program);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  writeWholeFile(peakFile, std::to_string(usage.ru_maxrss));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

Survey survey(const fs::path& dir, const std::string& scale, bool watch) {
  const std::string agent = (binDirectory() / "benchagent").string();
  const std::string host = fs::canonical(binDirectory() / "ostreltc").string();
  const std::map<std::string, std::string> environment{
      {"OSTRELMACHINE", (dir / "machine").string()}, {"OSTRELWRITEDIR", (dir / "write").string()},
      {"OSTRELTIMESCALE", scale}};
  fs::remove_all(dir / "write");
  fs::create_directories(dir / "write");
  Survey result;
  reapDescendants(std::chrono::seconds(60));
  const double processorBefore = childProcessorSeconds();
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
    const double pollBefore = childProcessorSeconds();
    const std::string status = runProgram(agent, {}, "<getProcessStatus processID=\"" + id + "\"/>", environment, dir).out;
    result.pollProcessorSeconds += childProcessorSeconds() - pollBefore;
    ++result.polls;
    const std::string state = attribute(status, "state");
    if (state == "completed" || state == "crashed" || state == "canceled") {
      result.completed = state == "completed";
      break;
    }
  }
  if (watch) result.jobKb = std::max(result.jobKb, peakOf(job));
  const double fetchBefore = childProcessorSeconds();
  const std::string fetch = "<getProcessResult processID=\"" + id + "\"/>";
  const fs::path peakFile = dir / "frontend.peak";
  const agenttest::RunResult fetched =
      watch ? runProgram("/proc/self/exe", {"--peak-of", peakFile.string(), agent}, fetch, environment, dir)
            : fetchThroughPipe(agent, fetch, environment, dir);
  result.fetchProcessorSeconds = childProcessorSeconds() - fetchBefore;
  result.seconds = seconds(start);
  if (!reapDescendants(std::chrono::seconds(60), &result.jobProcessorSeconds)) result.completed = false;
  result.processorSeconds = childProcessorSeconds() - processorBefore;
  result.resultBytes = fetched.out.size();
  if (const char* keep = std::getenv("SURVEYBENCH_RESULT")) writeWholeFile(keep, fetched.out);
  // An answer without the table (a component that failed to load) is no survey to time.
  if (fetched.out.find("<structure name=\"SMBIOS\"") == std::string::npos) result.completed = false;
  result.frontKb = watch ? std::strtol(readWholeFile(peakFile).c_str(), nullptr, 10) : fetched.peakKb;
  return result;
}

struct Timing {
  double seconds = 1e9;
  double processorSeconds = 1e9;
};

// The best of `runs` wall and processor times of dmidecode's whole run on the dump, its output to
// /dev/null.
Timing dmidecodeTiming(const fs::path& dump, int runs) {
  Timing best;
  const std::string program = "/usr/sbin/dmidecode", option = "--from-dump", path = dump.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()),
                          const_cast<char*>(path.c_str()), nullptr};
  for (int i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return best;
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    best.seconds = std::min(best.seconds, seconds(start));
    best.processorSeconds = std::min(best.processorSeconds, processorSecondsOf(usage));
  }
  return best;
}

}  // namespace

// With a count of structures, one survey of that table alone (for a profiler); else the whole table.
int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--peak-of") return runForPeak(argv[2], argv + 3);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::size_t only = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const fs::path dir = fs::temp_directory_path() / ("ostrel-surveybench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The default machine with the table in place of its own, read from the dump's entry point.
  fs::copy(binDirectory() / "machine", dir / "machine", fs::copy_options::recursive);
  std::string machine = readWholeFile(dir / "machine" / "machine.xml");
  const auto smbios = machine.find("<smbios ");
  machine.replace(smbios, machine.find("/>", smbios) + 2 - smbios, "<smbios file=\"smbios.bin\"/>");
  writeWholeFile(dir / "machine" / "machine.xml", machine);
  writeWholeFile(dir / "diagconfig.xml", "<diagConfig anySystem=\"1\"><tc name=\"libinventorybench.so\" load=\"1\"/></diagConfig>\n");
  const std::string defaultTable = readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines" / "default" / "smbios.xml");

  struct Row {
    std::size_t structures;
    Survey ours;
    Timing dmidecode;
  };
  const auto writeTable = [&](std::size_t count) {
    const std::vector<std::uint8_t> dump =
        smbiostable::buildFromXml(count == 0 ? defaultTable : smbiostable::repeatedDescription(defaultTable, count));
    const fs::path path = dir / "machine" / "smbios.bin";
    writeWholeFile(path, std::string(dump.begin(), dump.end()));
    // A machine's description and firmware table are not written a moment before a survey: files this
    // fresh are not trusted by their fingerprint, and each command of the front end would read and
    // digest the table again.
    if (!std::getenv("SURVEYBENCH_FRESH_TABLE"))
      for (const fs::path& written : {path, dir / "machine" / "machine.xml"})
        fs::last_write_time(written, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    return dump.size();
  };
  if (only) {
    writeTable(only);
    const Survey one = survey(dir, "0.01", false);
    std::printf("%zu structures: %.1f ms wall, %.1f ms cpu (job and hosts %.1f, result command %.1f, %d polls %.1f), "
                "result %zu bytes%s\n", only, one.seconds * 1e3, one.processorSeconds * 1e3,
                one.jobProcessorSeconds * 1e3, one.fetchProcessorSeconds * 1e3, one.polls,
                one.pollProcessorSeconds * 1e3, one.resultBytes, one.completed ? "" : " (NOT COMPLETED)");
    // For a profiler of single commands: the machine and its table stay, named on standard error.
    if (std::getenv("SURVEYBENCH_KEEP"))
      std::fprintf(stderr, "kept %s\n", dir.c_str());
    else
      fs::remove_all(dir);
    return one.completed ? 0 : 1;
  }
  std::printf("structures  table bytes | survey wall ms  cpu ms (job+hosts, result cmd, polls: n, cpu ms) | "
              "dmidecode wall ms  cpu ms | ratio wall  cpu | result bytes | peak RSS per table byte: job, host, front end\n");
  std::vector<Row> rows;
  for (std::size_t count : {std::size_t{0}, std::size_t{2000}, std::size_t{10000}, std::size_t{30000}}) {
    const std::size_t dumpBytes = writeTable(count);
    const fs::path dumpPath = dir / "machine" / "smbios.bin";
    const int runs = count >= 10000 ? 3 : 5;
    // Ours and dmidecode's alternate, so a change in the machine's load falls on both.
    Timing dmidecode;
    Survey best;
    best.seconds = best.processorSeconds = 1e9;
    bool allCompleted = true;
    for (int i = 0; i < runs; ++i) {
      const Timing one = dmidecodeTiming(dumpPath, 1);
      dmidecode.seconds = std::min(dmidecode.seconds, one.seconds);
      dmidecode.processorSeconds = std::min(dmidecode.processorSeconds, one.processorSeconds);
      const Survey run = survey(dir, "0.01", false);
      allCompleted = allCompleted && run.completed;
      const double wall = std::min(best.seconds, run.seconds);
      if (run.processorSeconds < best.processorSeconds) best = run;
      best.seconds = wall;
    }
    const Survey memory = survey(dir, "1", true);
    const double tableBytes = static_cast<double>(dumpBytes - 0x20);
    const std::size_t structures = count ? count : std::size_t{131};
    rows.push_back({structures, best, dmidecode});
    std::printf("%10zu %12.0f | %14.1f %7.1f (%7.1f, %6.1f, %4d, %6.1f)            | %17.1f %7.1f | %10.2f %4.2f | "
                "%12zu%s | %.1f, %.1f, %.1f\n",
                structures, tableBytes, best.seconds * 1e3, best.processorSeconds * 1e3, best.jobProcessorSeconds * 1e3,
                best.fetchProcessorSeconds * 1e3, best.polls, best.pollProcessorSeconds * 1e3, dmidecode.seconds * 1e3,
                dmidecode.processorSeconds * 1e3, best.seconds / dmidecode.seconds,
                best.processorSeconds / dmidecode.processorSeconds, best.resultBytes,
                allCompleted && memory.completed ? "" : " (NOT COMPLETED)",
                static_cast<double>(memory.jobKb) * 1024 / tableBytes, static_cast<double>(memory.hostKb) * 1024 / tableBytes,
                static_cast<double>(memory.frontKb) * 1024 / tableBytes);
  }
  // The cost of one more structure, from the smallest generated table to the largest, apart from the
  // fixed cost of a run (the default table's).
  const Row& small = rows[1];
  const Row& large = rows.back();
  const double added = static_cast<double>(large.structures - small.structures);
  const auto withoutPolls = [](const Survey& one) { return one.processorSeconds - one.pollProcessorSeconds; };
  std::printf("per structure (%zu to %zu): survey %.1f us wall, %.1f us cpu (%.1f without the polls, of which job and "
              "hosts %.1f); dmidecode %.1f us wall, %.1f us cpu\n",
              small.structures, large.structures, (large.ours.seconds - small.ours.seconds) * 1e6 / added,
              (large.ours.processorSeconds - small.ours.processorSeconds) * 1e6 / added,
              (withoutPolls(large.ours) - withoutPolls(small.ours)) * 1e6 / added,
              (large.ours.jobProcessorSeconds - small.ours.jobProcessorSeconds) * 1e6 / added,
              (large.dmidecode.seconds - small.dmidecode.seconds) * 1e6 / added,
              (large.dmidecode.processorSeconds - small.dmidecode.processorSeconds) * 1e6 / added);
  std::printf("fixed (%zu structures): survey %.1f ms wall, %.1f ms cpu; dmidecode %.1f ms wall, %.1f ms cpu\n",
              rows[0].structures, rows[0].ours.seconds * 1e3, rows[0].ours.processorSeconds * 1e3,
              rows[0].dmidecode.seconds * 1e3, rows[0].dmidecode.processorSeconds * 1e3);
  fs::remove_all(dir);
  return 0;
}
