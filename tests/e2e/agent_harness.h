// Runs the agent as a process for the end-to-end tests and the agent benchmark: the build's own agent in
// bin/ (or a private agent directory, the built programs hard-linked into a temporary directory with its
// own configuration), a fresh write directory and a machine description of the test's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "smbiostable.h"

extern char** environ;

namespace agenttest {

namespace fs = std::filesystem;

inline std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A new file: one that stands there as a link to a file of bin/ (a copy of the installation) is replaced,
// never written through.
inline void writeWholeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct RunResult {
  int exitCode = -1;  // -1: killed at the deadline or not started
  std::string out;
  std::string err;
  long peakKb = 0;  // the run's peak resident set
};

// A check that every reply of the agent passes through, when the test program installs one (the
// end-to-end tests hold each reply to a strict XML parser).
using ReplyCheck = void (*)(const std::string& input, const RunResult& result);
inline ReplyCheck& replyCheck() {
  static ReplyCheck check = nullptr;
  return check;
}

// Our environment with the given variables set (an empty value unsets), as "name=value" texts.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value.empty())
      merged.erase(name);
    else
      merged[name] = value;
  }
  std::vector<std::string> texts;
  for (const auto& [name, value] : merged) texts.push_back(name + "=" + value);
  return texts;
}

// The texts as the null-ended pointer list that exec takes; the texts must outlive it.
inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A program with its arguments, standard input from a file and output to files, run to its end or
// killed at the deadline. The environment is ours with the given variables set (an empty value unsets).
// `output`, when given, is opened for standard output instead (a device that takes nothing, say), and
// the result has no output text. `inputFile`, when given, is opened for standard input instead of the
// input text (a directory, say, that cannot be read).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& input, const std::map<std::string, std::string>& environment,
                            const fs::path& scratch, std::chrono::seconds deadline = std::chrono::seconds(60),
                            const std::string& output = {}, const std::string& inputFile = {}) {
  // Runs may come from several threads at once; each gets files of its own.
  static std::atomic<int> counter{0};
  std::string stem = (scratch / ("run" + std::to_string(++counter))).string();
  writeWholeFile(stem + ".in", input);

  std::vector<std::string> envText = environmentWith(environment);
  std::vector<char*> envp = pointersTo(envText);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointersTo(argText);

  // Standard input is a file, so the agent always sees its end.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string inputPath = inputFile.empty() ? stem + ".in" : inputFile;
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  if (output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, (stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  RunResult result;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;

  auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  // Woken by the program's end itself where the kernel offers a descriptor for it: a poll every few
  // milliseconds rounded each run up to the poll, and the start-up benchmark measured the poll.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    rusage usage{};
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      result.peakKb = usage.ru_maxrss;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    if (ended >= 0) {
      pollfd wait{ended, POLLIN, 0};
      poll(&wait, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (ended >= 0) close(ended);
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = readWholeFile(stem + ".out");
  result.err = readWholeFile(stem + ".err");
  // What the run left is in the result: thousands of runs must not fill the directory.
  std::error_code ignored;
  for (const char* ending : {".in", ".out", ".err"}) fs::remove(stem + ending, ignored);
  if (replyCheck() != nullptr && fs::path(program).filename() == "benchagent") replyCheck()(input, result);
  return result;
}

// Polls a condition until it holds or the deadline passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::milliseconds(20000)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The example component's two disks (the second a large one), as the machine description lists them.
inline std::string exampleDisksXml() {
  return "  <exampleDisks>\n    <disk model=\"Example Disk\" blocks=\"1024\"/>\n"
         "    <disk model=\"Example Disk\" blocks=\"2000000\"/>\n  </exampleDisks>\n";
}

// A machine whose SMBIOS table (built as the firmware lays it out) holds a system structure with the
// manufacturer and product name and, when a system id is given, a server system id structure.
inline std::string machineXml(const std::string& manufacturer, const std::string& productName,
                              const std::string& systemId) {
  auto text = [](const std::string& value) {
    XmlObject node;
    node.setName("string");
    node.setText(value);
    return node.toString();
  };
  std::string table = "<smbiosTable version=\"2.8\"><structure type=\"1\" handle=\"0x0100\" length=\"0x1B\">" +
                      text(manufacturer).insert(7, " offset=\"4\"") + text(productName).insert(7, " offset=\"5\"") +
                      "</structure>";
  if (!systemId.empty())
    table += "<structure type=\"195\" handle=\"0xC300\" length=\"5\">" +
             text("KVSYS" + systemId).insert(7, " offset=\"4\"") + "</structure>";
  table += "<structure type=\"127\" handle=\"0x7F00\"/></smbiosTable>";
  std::string hex;
  for (std::uint8_t byte : smbiostable::buildFromXml(table)) hex += formatString("%02X", byte);
  return "<?xml version=\"1.0\"?>\n<machine name=\"test\">\n  <smbios bytes=\"" + hex + "\"/>\n" + exampleDisksXml() + "</machine>\n";
}

// The shipped configuration with the element put first inside its root (the factory element, say).
inline std::string shippedConfigWith(const std::string& element) {
  std::string text = readWholeFile(fs::path(OSTREL_BIN_DIR) / "diagconfig.xml");
  const std::size_t root = text.find("<diagConfig");
  const std::size_t inside = root == std::string::npos ? std::string::npos : text.find('>', root);
  if (inside == std::string::npos || text[inside - 1] == '/')
    throw std::runtime_error("the shipped diagconfig.xml has no diagConfig element to hold " + element);
  return text.insert(inside + 1, element);
}

// A copy of the installation as built at `directory`, for what only the configuration beside the
// programs gives (the supported-systems check's anySystem; factory mode, which every component reads
// there, so no job command gives it): bin/ hard-linked file by file (copied across file systems), and
// `config` as its diagconfig.xml, a new file, never written through the link to the shipped one.
inline void copyInstallation(const fs::path& directory, const std::string& config) {
  std::error_code error;
  fs::copy(OSTREL_BIN_DIR, directory, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
  if (error) fs::copy(OSTREL_BIN_DIR, directory, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove(directory / "diagconfig.xml");
  writeWholeFile(directory / "diagconfig.xml", config);
}

// A sandbox that runs the build's own agent in bin/ from its start (AgentSandbox::useBuiltAgent).
struct BuiltAgent {};

// One private installation: agent directory, write directory and machine description.
class AgentSandbox {
 public:
  explicit AgentSandbox(const std::string& name) {
    makeDirectories(name);
    fs::create_directories(agentDir());
    for (const char* file : linkedAtStart) {
      // The agent's dynamically linked twin only where the build has one (platform/process/process.h).
      if (fs::exists(fs::path(OSTREL_BIN_DIR) / file)) linkFromBin(file);
    }
    writeConfig("<diagConfig anySystem=\"0\"/>\n");
    setMachine(machineXml("Korvane", "Calvorin Aster", "0A4B"));
  }
  // On the built agent from the start: no agent directory, nothing of bin/ linked.
  AgentSandbox(const std::string& name, BuiltAgent) {
    makeDirectories(name);
    builtAgent_ = true;
    setMachine(machineXml("Korvane", "Calvorin Aster", "0A4B"));
  }
  ~AgentSandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  fs::path agentDir() const { return root_ / "agent"; }
  fs::path writeDir() const { return root_ / "write"; }
  fs::path machineDir() const { return root_ / "machine"; }
  std::string agentPath() const { return (installationDir() / "benchagent").string(); }
  // Where the agent that the runs start lies, with its components and data files.
  fs::path installationDir() const { return builtAgent_ ? fs::path(OSTREL_BIN_DIR) : agentDir(); }
  // Every later run starts the build's own agent in bin/, with the components and data files where the
  // build put them; a job's configuration then comes from the file its command names (`writeConfig`,
  // `withConfigFile`), the rest from the installation's own.
  void useBuiltAgent() {
    builtAgent_ = true;
    // The links the private agent directory was given at the start are not run any more.
    std::error_code ignored;
    for (const char* file : linkedAtStart) fs::remove(agentDir() / file, ignored);
  }
  bool builtAgent() const { return builtAgent_; }
  // The job command with the sandbox's configuration named in its configFile attribute, where the runs
  // start the built agent and the sandbox wrote one; otherwise as it is.
  std::string withConfigFile(const std::string& job) const {
    if (!builtAgent_ || !ownConfig_ || job.size() < 2 || job[0] != '<') return job;
    const std::size_t nameEnd = job.find_first_of(" \t\n/>", 1);
    if (nameEnd == std::string::npos) return job;
    return job.substr(0, nameEnd) + " configFile=\"" + configPath().string() + "\"" + job.substr(nameEnd);
  }
  fs::path configPath() const { return builtAgent_ ? root_ / "diagconfig.xml" : agentDir() / "diagconfig.xml"; }

  // A file of the build's bin/ in the agent directory: a hard link, or a copy across file systems.
  void linkFromBin(const std::string& name) {
    // The built agent runs bin/ as the build laid it out: nothing is placed beside it.
    if (builtAgent_) throw std::logic_error("a sandbox on the built agent links nothing: " + name);
    fs::path source = fs::path(OSTREL_BIN_DIR) / name;
    fs::path target = agentDir() / name;
    std::error_code error;
    fs::remove(target, error);
    fs::create_hard_link(source, target, error);
    if (error) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  }
  // Every program, library and data file of bin/ not there yet (no configuration, no log).
  void linkEveryFileFromBin() {
    for (const auto& entry : fs::directory_iterator(OSTREL_BIN_DIR)) {
      const std::string file = entry.path().filename().string();
      if (!entry.is_regular_file() || file == "diagconfig.xml" || file.find(".log") != std::string::npos ||
          fs::exists(agentDir() / file))
        continue;
      linkFromBin(file);
    }
  }
  // The agent directory's configuration; on the built agent a file of the sandbox's that the jobs name.
  void writeConfig(const std::string& xml) {
    writeWholeFile(configPath(), xml);
    if (builtAgent_) ownConfig_ = true;
  }
  // A variable every later agent run (and so every process it starts) gets.
  void setEnvironment(const std::string& name, const std::string& value) { environment_[name] = value; }
  void setMachine(const std::string& xml) { writeWholeFile(machineDir() / "machine.xml", xml); }

  RunResult run(const std::string& input, const std::vector<std::string>& arguments = {},
                std::map<std::string, std::string> environment = {}, const std::string& output = {},
                const std::string& inputFile = {}) {
    for (const auto& [name, value] : environment_) environment.emplace(name, value);
    environment.emplace("OSTRELWRITEDIR", writeDir().string());
    environment.emplace("OSTRELMACHINE", machineDir().string());
    environment.emplace("OSTRELTIMESCALE", "0.05");
    // A power test's stress run loads two processors, not the whole machine.
    environment.emplace("OSTRELSTRESSPROCESSORS", "2");
    return runProgram(agentPath(), arguments, input, environment, capture_, std::chrono::seconds(60), output,
                      inputFile);
  }

  // Where a run's input and answers are kept while it runs (the sandbox's scratch directory).
  const fs::path& captureDirectory() const { return capture_; }
  void setCaptureDirectory(const fs::path& directory) { capture_ = directory; }

  fs::path root() const { return root_; }

 private:
  static constexpr const char* linkedAtStart[] = {"benchagent", "benchagent.dl", "supportedsystems.dat"};
  void makeDirectories(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("ostrel-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    capture_ = root_ / "scratch";
    fs::create_directories(writeDir());
    fs::create_directories(capture_);
  }

  fs::path root_;
  fs::path capture_;
  std::map<std::string, std::string> environment_;
  bool builtAgent_ = false;
  bool ownConfig_ = false;
};

}  // namespace agenttest
