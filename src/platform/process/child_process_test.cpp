#include "platform/process/child_process.h"
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "testsupport.h"

namespace {

std::string readAll(const std::string& path) { return testsupport::readTextFile(path); }

template <typename Predicate>
bool waitFor(Predicate predicate, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto pid : started_) {
      if (platform::processExists(pid)) platform::killProcess(pid);
      EXPECT_TRUE(waitFor([&] { return !platform::processExists(pid); }));
    }
  }
  std::uint32_t spawn(const platform::ChildProcessOptions& options) {
    std::string error;
    auto pid = platform::spawnSuspended(options, error);
    EXPECT_NE(pid, 0u) << error;
    if (pid) started_.push_back(pid);
    return pid;
  }
  // A copy of sleep at `program`, started (suspended) to sleep for ten minutes.
  std::uint32_t spawnSleeper(const std::string& program) {
    if (!std::filesystem::exists(program)) {
      std::filesystem::copy_file("/bin/sleep", program);
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    platform::ChildProcessOptions options;
    options.program = program;
    options.arguments = {"600"};
    return spawn(options);
  }
  testsupport::TempDir temp_{"childproc"};
  std::string dir_ = temp_.path;
  std::vector<std::uint32_t> started_;
};

TEST_F(ChildProcessTest, SuspendedChildRunsNothingUntilResumedAndIsReapedWhenDone) {
  const std::string marker = dir_ + "/ran";
  platform::ChildProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "echo out; echo err >&2; : > '" + marker + "'"};
  options.outputPath = dir_ + "/debug.log";
  auto pid = spawn(options);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(platform::processExists(pid));
  // Give a child that ignored its gate every chance to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(marker));

  ASSERT_TRUE(platform::resumeChildProcess(pid));
  EXPECT_FALSE(platform::resumeChildProcess(pid)) << "the gate opens once";
  ASSERT_TRUE(waitFor([&] { return !platform::processExists(pid); })) << "a finished child counts as gone";
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(readAll(dir_ + "/debug.log"), "out\nerr\n");
}

// The output file is a log: where it cannot be opened the child runs all the same and its output is
// lost; a link there is never followed.
TEST_F(ChildProcessTest, AnOutputFileThatCannotBeOpenedNeverKeepsTheChildFromRunning) {
  const std::string outside = dir_ + "/outside.txt";
  testsupport::writeTextFile(outside, "kept\n");
  std::filesystem::create_symlink(outside, dir_ + "/link.log");
  std::filesystem::create_directory(dir_ + "/folder.log");
  const std::string names[] = {"link.log", "folder.log", "missing/child.log"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    const std::string marker = dir_ + "/ran" + std::to_string(i);
    platform::ChildProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "echo out; : > '" + marker + "'"};
    options.outputPath = dir_ + "/" + name;
    auto pid = spawn(options);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(platform::resumeChildProcess(pid));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(marker); }));
  }
  EXPECT_EQ(readAll(outside), "kept\n");
}

TEST_F(ChildProcessTest, ChildInheritsOnlyTheStandardDescriptorsAndMayLeadItsOwnGroup) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 0);
  platform::ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"600"};
  options.newProcessGroup = true;
  auto pid = spawn(options);
  ::close(leaked);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(platform::resumeChildProcess(pid));
  ASSERT_TRUE(waitFor([&] { return platform::processExecutablePath(pid) == std::filesystem::canonical("/bin/sleep"); }));
  auto descriptors = [&] {
    std::set<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      fds.insert(entry.path().filename().string());
    return fds;
  };
  // The new program's loader opens and closes descriptors of its own after the exec, with gaps between
  // them, so look only once the program has gone to sleep: by then the loader is done.
  const std::string proc = "/proc/" + std::to_string(pid);
  ASSERT_TRUE(waitFor([&] {
    std::istringstream syscall(readAll(proc + "/syscall"));
    long number = -1;
    syscall >> number;
    return readAll(proc + "/wchan").find("nanosleep") != std::string::npos || number == 35 || number == 230;
  })) << "sleep never went to sleep";
  EXPECT_EQ(descriptors(), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
}

TEST_F(ChildProcessTest, ListsAndKillsProcessesOfOneProgram) {
  const std::string program = dir_ + "/sleeper";
  auto a = spawnSleeper(program);
  auto b = spawnSleeper(program);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(platform::resumeChildProcess(a));
  ASSERT_TRUE(platform::resumeChildProcess(b));
  // Until they exec, the children still show the test program's image.
  ASSERT_TRUE(waitFor([&] { return platform::listProcessesByPath(program).size() == 2; }));
  std::vector<std::uint32_t> expected{std::min(a, b), std::max(a, b)};
  EXPECT_EQ(platform::listProcessesByPath(dir_ + "/./sleeper"), expected) << "paths compare canonically";
  EXPECT_EQ(platform::processExecutablePath(a), program);

  EXPECT_TRUE(platform::killProcess(a));
  ASSERT_TRUE(waitFor([&] { return !platform::processExists(a); }));
  EXPECT_EQ(platform::listProcessesByPath(program), std::vector<std::uint32_t>{b});
  EXPECT_TRUE(platform::killProcess(b));
  ASSERT_TRUE(waitFor([&] { return platform::listProcessesByPath(program).empty(); }));
}

// The agent's dynamically linked twin is the agent to every other process: listed, and named, as it.
TEST_F(ChildProcessTest, AProgramsTwinIsListedAndNamedAsTheProgram) {
  const std::string program = dir_ + "/sleeper";
  auto pid = spawnSleeper(program + platform::libraryLoadingTwinSuffix);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(platform::resumeChildProcess(pid));
  ASSERT_TRUE(waitFor([&] { return platform::processExecutablePath(pid) == program; }));
  EXPECT_EQ(platform::listProcessesByPath(program), std::vector<std::uint32_t>{pid});
  EXPECT_EQ(platform::withoutTwinSuffix("/a/b.dl/c"), "/a/b.dl/c");
  EXPECT_EQ(platform::withoutTwinSuffix("/a/.dl"), "/a/.dl");
  EXPECT_TRUE(platform::killProcess(pid));
}

// A process whose program file was replaced since it started names its own program " (deleted)", as
// the kernel gives it: state it keeps under its id with that name is still its own while it runs, and
// another process's.
TEST_F(ChildProcessTest, AProgramReplacedWhileItRunsStillRunsIt) {
  for (const std::string suffix : {"", platform::libraryLoadingTwinSuffix}) {
    const std::string program = dir_ + "/replaced";
    auto pid = spawnSleeper(program + suffix);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(platform::resumeChildProcess(pid));
    ASSERT_TRUE(waitFor([&] { return platform::processExecutablePath(pid) == program; })) << suffix;
    ASSERT_TRUE(std::filesystem::remove(program + suffix));
    char own[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), own, sizeof own);
    ASSERT_GT(n, 0);
    const std::string ownName(own, static_cast<std::size_t>(n));
    ASSERT_EQ(ownName, program + suffix + " (deleted)");
    EXPECT_TRUE(platform::processRunsProgram(pid, ownName)) << ownName;
    EXPECT_TRUE(platform::processRunsProgram(pid, platform::withoutTwinSuffix(ownName))) << ownName;
    EXPECT_TRUE(platform::processRunsProgram(pid, program)) << suffix;
    EXPECT_FALSE(platform::processRunsProgram(pid, dir_ + "/other (deleted)")) << suffix;
    EXPECT_TRUE(platform::killProcess(pid));
    ASSERT_TRUE(waitFor([&] { return !platform::processExists(pid); }));
  }
}

TEST_F(ChildProcessTest, KilledWhileSuspendedAndBadPrograms) {
  platform::ChildProcessOptions options;
  options.program = "/bin/true";
  auto pid = spawn(options);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(platform::killProcess(pid));
  EXPECT_TRUE(waitFor([&] { return !platform::processExists(pid); }));
  EXPECT_FALSE(platform::resumeChildProcess(pid));

  std::string error;
  options.program = dir_ + "/missing";
  EXPECT_EQ(platform::spawnSuspended(options, error), 0u);
  EXPECT_FALSE(error.empty());
  options.program = dir_;
  EXPECT_EQ(platform::spawnSuspended(options, error), 0u);
  EXPECT_FALSE(error.empty());

  EXPECT_FALSE(platform::processExists(0));
  EXPECT_FALSE(platform::killProcess(0)) << "0 must never signal our own group";
  EXPECT_TRUE(platform::processExists(static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
