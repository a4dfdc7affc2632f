// The flash-support test on the default processor by the EPROM's flash generation.
#include "tc/qrb/tests/flashtests.h"

#include <gtest/gtest.h>

#include "common/text/debugoutput.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbflashtests");

TEST(FlashEprom, EitherGenerationsQueryAcceptedPasses) {
  InBinDirectory cwd;
  const struct {
    std::uint32_t generation;
    const char* failure;
    bool secondTried;
  } cases[] = {{1, "", false}, {2, "", true}, {0, "EPROM firmware flash not supported", true}};
  for (const auto& c : cases) {
    Processor processor([&](Description& d) {
      d.information.flashGeneration = c.generation;
      d.information.flashText = "flash " + std::to_string(c.generation);
    });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    FlashEpromTest test(&device);
    setDebugOutputEnabled(true);
    ::testing::internal::CaptureStderr();
    const std::string outcome = outcomeOf(test, "");
    const std::string debug = ::testing::internal::GetCapturedStderr();
    setDebugOutputEnabled(false);
    const std::string what = "generation " + std::to_string(c.generation);
    expectOutcome(outcome, c.failure, what);
    EXPECT_EQ(debug.find("trying XMC2 flash") != std::string::npos, c.secondTried) << what;
    if (c.generation) {
      EXPECT_NE(debug.find("Flash Firmware: flash " + std::to_string(c.generation)), std::string::npos) << debug;
    }
  }
}

}  // namespace
