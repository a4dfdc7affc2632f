// Processes that share the management processor: the channel's lock keeps their exchanges apart, and a
// process killed in the middle of one does not hold up the next. The children are a test program, not
// part of the installation: they load the installation's channel library where the build put it, found
// by the loader's search path since none lies beside them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/mp/management_processor.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

class MpChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"write", "machine", "slowmachine"}) fs::create_directories(root_.file(dir));
    ASSERT_FALSE(fs::exists(fs::path(OSTREL_TEST_BIN_DIR) / "kvnci.dll")) << "the children would load that one";
    platform::setEnvironmentVariable("LD_LIBRARY_PATH", OSTREL_BIN_DIR);
    testsupport::writeTextFile(root_.file("machine/machine.xml"),
                               "<machine><managementProcessor hardware='4'/></machine>");
    // Every receive finds nothing: each transaction holds the lock through all its retries.
    testsupport::writeTextFile(root_.file("slowmachine/machine.xml"),
                               "<machine><managementProcessor><fault fifoEmpty='100000'/></managementProcessor></machine>");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", root_.file("write"));
  }
  void TearDown() override {
    for (auto pid : children_) platform::killProcess(pid);
  }

  // On a machine of the fixture, or on "default": the default machine, with every I2C device and account.
  std::uint32_t start(const std::string& machine, const std::string& mode, int count, const char* scale = "1") {
    platform::setEnvironmentVariable(
        "OSTRELMACHINE", machine == "default" ? (fs::path(OSTREL_BIN_DIR) / "machine").string() : root_.file(machine));
    // The channel's prescribed pauses at full length, so exchanges of two processes would overlap.
    platform::setEnvironmentVariable("OSTRELTIMESCALE", scale);
    platform::ChildProcessOptions options;
    options.program = (fs::path(OSTREL_TEST_BIN_DIR) / "mpchild").string();
    options.arguments = {mode, std::to_string(count)};
    std::string error;
    std::uint32_t pid = platform::spawnSuspended(options, error);
    EXPECT_NE(pid, 0u) << error;
    EXPECT_TRUE(platform::resumeChildProcess(pid));
    children_.push_back(pid);
    return pid;
  }
  bool finishedWell(std::uint32_t pid, int seconds) {
    return waitFor([&] { return fs::exists(root_.file("write/mpchild." + std::to_string(pid) + ".ok")); }, seconds);
  }
  // The failure a child wrote, once it wrote one.
  std::string failureOf(std::uint32_t pid, int seconds) {
    const std::string file = root_.file("write/mpchild." + std::to_string(pid) + ".error");
    waitFor([&] { return !platform::processExists(pid) && fs::exists(file); }, seconds);
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
  }
  // A child that holds the channel's lock through one endless transaction, once it holds it. Its
  // pauses are stretched so that one transaction outlasts the test: between two transactions the lock
  // is free for a moment, and a slow (sanitized) waiter could take it there.
  std::uint32_t holder() {
    std::uint32_t slow = start("slowmachine", "locked", 1000, "100");
    EXPECT_TRUE(waitFor([&] { return platform::sim::channelOwner(root_.file("write")) == slow; }, 30));
    return slow;
  }
  template <typename Predicate>
  static bool waitFor(Predicate predicate, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      platform::reapChildren();
      if (predicate()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
  }
  static bool gone(std::uint32_t pid) {
    return waitFor([&] { return !platform::processExists(pid); }, 30);
  }

  testsupport::EnvVarGuard machineGuard_{"OSTRELMACHINE"};
  testsupport::EnvVarGuard scaleGuard_{"OSTRELTIMESCALE"};
  testsupport::EnvVarGuard writeGuard_{"OSTRELWRITEDIR"};
  testsupport::EnvVarGuard libraryGuard_{"LD_LIBRARY_PATH"};
  testsupport::TempDir root_{"mpchannel"};
  std::vector<std::uint32_t> children_;
};

TEST_F(MpChannel, TwoProcessesNeverHaveTheChannelOpenAtOnce) {
  std::uint32_t a = start("machine", "locked", 25), b = start("machine", "locked", 25);
  ASSERT_TRUE(finishedWell(a, 60));
  ASSERT_TRUE(finishedWell(b, 60));
  EXPECT_EQ(platform::sim::channelOverlaps(root_.file("write")), 0u);
  EXPECT_EQ(platform::sim::channelOwner(root_.file("write")), 0u);
}

TEST_F(MpChannel, WithoutTheLockTheOverlapIsSeen) {
  // The check above would also pass if nothing recorded an overlap: here the same load runs unlocked.
  std::uint32_t a = start("machine", "unlocked", 25), b = start("machine", "unlocked", 25);
  ASSERT_TRUE(finishedWell(a, 60));
  ASSERT_TRUE(finishedWell(b, 60));
  EXPECT_GT(platform::sim::channelOverlaps(root_.file("write")), 0u);
}

TEST_F(MpChannel, AProcessKilledInATransactionDoesNotBlockTheNext) {
  std::uint32_t slow = start("slowmachine", "locked", 1000);
  ASSERT_TRUE(waitFor([&] { return platform::sim::channelOwner(root_.file("write")) == slow; }, 30));
  ASSERT_TRUE(platform::killProcess(slow));
  ASSERT_TRUE(gone(slow));
  std::uint32_t next = start("machine", "locked", 3);
  EXPECT_TRUE(finishedWell(next, 20));
  EXPECT_EQ(platform::sim::channelOverlaps(root_.file("write")), 0u);
}

// The I2C controller's operations take the same lock: each waits for the holder (it never opens the
// channel beside it) and goes on once the holder is killed inside its transaction.
TEST_F(MpChannel, TheControllersOperationsWaitForTheHolderAndOutliveItsDeath) {
  for (const char* operation : {"eeprom", "fru", "xml"}) {
    SCOPED_TRACE(operation);
    std::uint32_t slow = holder();
    std::uint32_t waiting = start("default", operation, 2);
    // It runs, and is still waiting when its own start-up is long over: no result, no channel.
    ASSERT_FALSE(finishedWell(waiting, 2));
    EXPECT_TRUE(platform::processExists(waiting));
    EXPECT_EQ(platform::sim::channelOwner(root_.file("write")), slow);
    ASSERT_TRUE(platform::killProcess(slow));
    ASSERT_TRUE(gone(slow));
    EXPECT_TRUE(finishedWell(waiting, 60));
    EXPECT_EQ(platform::sim::channelOverlaps(root_.file("write")), 0u);
  }
}

TEST_F(MpChannel, ALockNotHadWithinItsTimeOutFailsTheOperation) {
  std::uint32_t slow = holder();
  for (const char* operation : {"eeprom", "fru", "xml"}) {
    SCOPED_TRACE(operation);
    // The five minutes of the lock's time-out pass in a third of a second.
    std::uint32_t late = start("default", operation, 1, "0.001");
    const std::string failure = failureOf(late, 60);
    EXPECT_EQ(failure.rfind("src/common/windows/windowsnamedsemaphore(line ", 0), 0u) << failure;
    EXPECT_NE(failure.find("), WaitForSingleObject failed: Specified timeout expired"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(root_.file("write/mpchild." + std::to_string(late) + ".ok")));
  }
  EXPECT_EQ(platform::sim::channelOwner(root_.file("write")), slow);
  EXPECT_EQ(platform::sim::channelOverlaps(root_.file("write")), 0u);
}

}  // namespace
