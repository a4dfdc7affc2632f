// The configuration-state tests on processors of the test's own: the enable option written back, the
// jumper against the expectation, the NIC record cleared in two writes; refused requests fail.
#include "tc/qrb/tests/configtests.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/tests/cabletests.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbconfigtests");

// The processor's written configuration forgotten when the test ends.
class ProcessorConfiguration : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* item : {"managementprocessor.miscconfig", "managementprocessor.nic"})
      platform::updateMachineState(platform::currentWriteDirectory(), item, [](std::string& content, bool) {
        content.clear();
        return true;
      });
  }
  std::string run(::Test& test, const std::string& attributes) { return outcomeOf(test, attributes); }
  InBinDirectory cwd;
};

std::uint32_t reported(std::uint16_t command, std::size_t offset) {
  std::uint8_t request[8] = {}, reply[4096] = {};
  dwek::putHeader(request, 8, 0, command);
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  device.SendPacket(request, reply);
  return dwek::get32(reply, offset);
}

TEST_F(ProcessorConfiguration, TheEnableOptionIsWrittenBackAndARefusedReadOrWriteFails) {
  const struct {
    const char* what;
    std::uint32_t options;
    std::map<std::uint16_t, std::int32_t> errors;
    const char* attributes;
    const char* failure;
    std::uint32_t after;  // the options 67h reports afterwards
  } cases[] = {
      {"enabled stays enabled", 0x1D, {}, "enable='Enable'", "", 0x1D},
      {"disabled", 0x1D, {}, "enable='Disable'", "", 0x1C},
      {"without the attribute the option is cleared", 0x1D, {}, "", "", 0x1C},
      {"enabled", 0x1C, {}, "enable='Enable'", "", 0x1D},
      {"the read refused", 0x1D, {{0x67, 6}}, "enable='Disable'", "Failed Retrieving XMC Miscellaneous Configuration",
       0},
      {"the write refused", 0x1D, {{0x68, 6}}, "enable='Disable'", "Failed Setting XMC Miscellaneous Configuration",
       0x1D},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) {
      d.information.remoteOptions = c.options;
      d.errorCodes = c.errors;
    });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    MisclConfigTest test(&device);
    expectOutcome(run(test, c.attributes), c.failure, c.what);
    EXPECT_EQ(reported(0x67, 20), c.after) << c.what;
    TearDown();
  }
}

TEST_F(ProcessorConfiguration, TheJumperIsHeldToTheExpectation) {
  const struct {
    std::uint32_t jumper;
    const char* attributes;
    const char* failure;
  } cases[] = {
      {0, "enabled='Enabled'", ""},
      {1, "enabled='Enabled'", "XMC Security Jumper is set to disable security"},
      {1, "enabled='Disable'", ""},
      {0, "enabled='Disable'", "XMC Security Jumper is set to enable security"},
      {1, "enabled='enabled'", ""},
      {0, "", "XMC Security Jumper is set to enable security"},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) { d.information.jumper = c.jumper; });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    SecurityJumperTest test(&device);
    expectOutcome(run(test, c.attributes), c.failure, c.attributes);
  }
}

TEST_F(ProcessorConfiguration, TheAddressIsClearedWithDhcpOnAndEveryOtherByteKept) {
  Processor processor([](Description& d) {
    d.information.domainSuffix = "calvorin.example";
    d.information.dhcp = false;
  });
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  ClearXMCIpAddressTest test(&device);
  EXPECT_EQ(run(test, ""), "");
  EXPECT_EQ(reported(0x63, 20), 0u);
  EXPECT_EQ(reported(0x63, 24), 0u);
  EXPECT_EQ(reported(0x63, 12) & 1, 1u);
  EXPECT_EQ(reported(0x63, 156), 0u);
  // The network settings show the cleared address and the DHCP client on; the second run has nothing
  // to clear.
  EXPECT_EQ(reported(0x32, 32), 0u);
  EXPECT_EQ(reported(0x32, 16) & dwek::network::optionDhcp, dwek::network::optionDhcp);
  EXPECT_EQ(run(test, ""), "");
}

TEST_F(ProcessorConfiguration, ARefusedNicRequestFailsAndTheFirstWriteFailingSendsNoSecond) {
  const struct {
    std::uint16_t command;
    const char* failure;
    std::uint32_t ipAfter;
  } cases[] = {
      {0x63, "Failed Retrieving XMC NIC Settings", 0xC000020A},
      {0x64, "Failed Setting XMC NIC Settings", 0xC000020A},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) { d.errorCodes[c.command] = 9; });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    ClearXMCIpAddressTest test(&device);
    expectOutcome(run(test, ""), c.failure, c.failure);
    Processor unfaulted;
    EXPECT_EQ(reported(0x63, 20), c.ipAfter) << c.failure;
  }
}

TEST(ConfigurationTests, TheChoicesListTheirTwoOptions) {
  TamselDevice device("xmcDevice");
  SecurityJumperTest jumper(&device);
  const XmlObject element(jumper.ToXml());
  const XmlObject& parameter = element.getChildren().back();
  EXPECT_EQ(parameter.getAttribute("name"), "enabled");
  ASSERT_EQ(parameter.getChildren().size(), 2u);
  EXPECT_EQ(parameter.getChildren()[1].getAttribute("name"), "Disable");
  MisclConfigTest config(&device);
  EXPECT_EQ(XmlObject(config.ToXml()).getAttribute("destructive"), "1");
}

}  // namespace
