#include "platform/process/command_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A program run for a caller that is killed meanwhile (a host ended at its cancel's time-out, an agent
// its front end gave up on) ends with it, rather than run on with nobody to wait for it; a request may
// still ask to outlive its caller.
TEST(CommandRunner, TheProgramEndsWithItsCallerUnlessAskedToOutliveIt) {
  for (const bool outlives : {false, true}) {
    SCOPED_TRACE(outlives ? "asked to outlive" : "by default");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The write end reaches the program as descriptor 9 (a shell takes one digit), where it says its id;
    // the pipe's end shows its end.
    const std::string say = "echo $$ >&9; exec sleep 600";
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      ::close(pipeEnds[0]);
      if (::dup2(pipeEnds[1], 9) < 0) ::_exit(1);
      platform::CommandRequest request{{"/bin/sh", "-c", say}, "", ""};
      request.outlivesCaller = outlives;
      platform::runCommand(request);
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    auto readWithin = [&](int milliseconds, std::string& text) {
      pollfd ready{pipeEnds[0], POLLIN, 0};
      if (::poll(&ready, 1, milliseconds) <= 0) return false;
      char buffer[64];
      const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
      return true;
    };
    std::string said;
    ASSERT_TRUE(readWithin(20000, said) && !said.empty());
    const pid_t program = static_cast<pid_t>(std::stol(said));
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    std::string rest;
    // The pipe ends once the program is gone.
    const bool ended = readWithin(outlives ? 500 : 20000, rest) && rest.empty();
    EXPECT_EQ(ended, !outlives);
    ::kill(program, SIGKILL);
    ::close(pipeEnds[0]);
  }
}
