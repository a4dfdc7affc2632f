#include "frontend/benchagent/devicecommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/process/command_runner.h"

namespace {

// The prescribed pauses of the sequence shrink a hundredfold, unless another test fixed the clock first.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

struct Ran {
  std::vector<std::string> argv;
  std::uint32_t tick;
};

// Nothing here may really free, eject or restart anything: the runner only notes what would have run.
class RebootSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::setCommandRunner([this](const platform::CommandRequest& request) {
      ran_.push_back({request.argv, platform::tickCountMs()});
      EXPECT_TRUE(request.errorsToOwnStderr) << request.argv.front();
      // The restart may end the agent before the sequence's programs end; they are not cut short.
      EXPECT_TRUE(request.outlivesCaller) << request.argv.front();
      // The restart program is not there on this machine, and the runner says why.
      if (request.argv.front() != "/root/korvane/rebootnow") return 127;
      if (request.failure) *request.failure = "could not be run: No such file or directory";
      return -1;
    });
  }
  void TearDown() override {
    platform::setCommandRunner(previous_);
    ::unsetenv("OSTREL_CD");
  }
  platform::CommandRunner previous_;
  std::vector<Ran> ran_;
};

TEST_F(RebootSequence, OnTheDiagnosticsDiscTheDiscIsFreedEjectedAndTheMachineRestarted) {
  ::setenv("OSTREL_CD", "", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  rebootFromDiagsCD(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "killDiags: /root/korvane/rebootnow could not be run: No such file or directory\n"),
            std::string::npos);
  ASSERT_EQ(ran_.size(), 3u);
  EXPECT_EQ(ran_[0].argv, (std::vector<std::string>{"fuser", "-km", "/dev/cdrom"}));
  EXPECT_EQ(ran_[1].argv, (std::vector<std::string>{"/usr/bin/eject"}));
  EXPECT_EQ(ran_[2].argv, (std::vector<std::string>{"/root/korvane/rebootnow"}));
  // The pauses between the steps, in the clock's own milliseconds.
  EXPECT_GE(static_cast<std::uint32_t>(ran_[1].tick - ran_[0].tick), 1000u);
  EXPECT_GE(static_cast<std::uint32_t>(ran_[2].tick - ran_[1].tick), 10000u);
}

TEST_F(RebootSequence, NothingRunsUnlessAskedAndOnTheDisc) {
  ::unsetenv("OSTREL_CD");
  rebootFromDiagsCD(true);
  ::setenv("OSTREL_CD", "0", 1);
  rebootFromDiagsCD(false);
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
