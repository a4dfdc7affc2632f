#include "platform/process/command_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/files/fs.h"
#include "testsupport.h"

TEST(CommandRunner, ArgumentsReachTheProgramUntouchedByAShell) {
  const testsupport::TempDir temp("runner");
  const std::string& dir = temp.path;
  const std::string out = platform::joinPath(dir, "out.txt");
  const std::string tricky = "a b; echo injected > " + platform::joinPath(dir, "hacked") + " $(id) 'q\"";
  platform::CommandRequest request{{"printf", "%s", tricky}, out, ""};
  EXPECT_EQ(platform::runCommand(request), 0);
  std::string content;
  ASSERT_TRUE(platform::readFile(out, content));
  EXPECT_EQ(content, tricky);
  EXPECT_FALSE(platform::fileExists(platform::joinPath(dir, "hacked")));
  EXPECT_EQ(platform::runCommand({{"false"}, "", ""}), 1);
  EXPECT_EQ(platform::runCommand({{"/nonexistent/program"}, "", ""}), -1);
}

TEST(CommandRunner, ReplacementSeesTheRequestAndCanBeUndone) {
  std::vector<std::string> seen;
  auto previous = platform::setCommandRunner([&](const platform::CommandRequest& r) {
    seen = r.argv;
    return 7;
  });
  EXPECT_EQ(platform::runCommand({{"reboot", "now"}, "", ""}), 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"reboot", "now"}));
  platform::setCommandRunner(previous);
  EXPECT_EQ(platform::runCommand({{"true"}, "", ""}), 0);
}

TEST(CommandRunner, ComplaintsCanGoToTheCallersOwnStandardError) {
  platform::CommandRequest request{{"ls", "/nonexistent-ostrel-path"}, "", ""};
  request.errorsToOwnStderr = true;
  testing::internal::CaptureStderr();
  EXPECT_NE(platform::runCommand(request), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nonexistent-ostrel-path"), std::string::npos);
  // Without the switch they go where the request says: nowhere.
  request.errorsToOwnStderr = false;
  testing::internal::CaptureStderr();
  platform::runCommand(request);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A program starts as from a shell: what this process ignores or blocks for itself (a file past the size
// limit, a signal a thread holds back) is not handed on.
TEST(CommandRunner, TheProgramGetsNoIgnoredNorBlockedSignalOfTheCaller) {
  const testsupport::TempDir temp("cmdsignals");
  const std::string out = platform::joinPath(temp.path, "status.txt");
  struct sigaction ignore{}, previousAction{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  sigset_t held, previousMask;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &previousMask), 0);
  const int status = platform::runCommand({{"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, out, ""});
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGXFSZ, &previousAction, nullptr);
  ASSERT_EQ(status, 0);
  std::string text;
  ASSERT_TRUE(platform::readFile(out, text));
  std::map<std::string, unsigned long long> masks;
  std::istringstream lines(text);
  for (std::string name, value; lines >> name >> value;) masks[name] = std::stoull(value, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << text;
  EXPECT_EQ(masks["SigIgn:"] & (1ull << (SIGXFSZ - 1)), 0u) << text;
  EXPECT_EQ(masks["SigBlk:"] & (1ull << (SIGUSR1 - 1)), 0u) << text;
}
