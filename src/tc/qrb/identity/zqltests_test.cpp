// The entry-level controller's factory checks on a machine of the test's own: the SSL key in its FRU
// device 1 and the remote user in its session table, with a scripted operator at the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/mp/remote_console.h"
#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/identity/macrangetests.h"
#include "tc/qrb/identity/remotelogintests.h"
#include "tc/qrb/identity/sslkeytest.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

using namespace identitytest;

class ZqlOnItsMachine : public bmctest::BmcMachine {
 protected:
  void describe(const std::string& children) {
    install("imb='yes'", "<lan channel='3' ip='192.0.2.20' mask='255.255.255.0' gateway='192.0.2.1'"
                         " mac='02:1a:4b:00:00:2a'/>" + children);
    bmctest::ipmiSummaryText() = "<ipmiSummary><property name='sensor' value='ZQL Present' reading='2'/></ipmiSummary>";
    device.Initialize();
    ASSERT_TRUE(device.HasController());
    XmlObject element;
    element.setName("device");
    device.IdentifyDevice(element, false);
  }
  void TearDown() override {
    bmctest::BmcMachine::TearDown();
    const std::string machine = qrbtest::binDirectory() + "/machine";
    platform::setMachineHardware(vm::loadMachineHardware(machine));
    platform::setMachineBmc(vm::loadMachineBmc(machine));
    platform::setMachineMemory(vm::loadMachineMemory(machine));
  }
  // FRU device 1 with the 16 key bytes at offset 12.
  static std::string fruWithKey(const std::string& key) {
    return "<fru device='1' bytes='00 00 00 00 00 00 00 00 00 00 00 00 " + key + " 00 00'/>";
  }

  TevronZQLDevice device{"TevronDevice", false};
};

TEST_F(ZqlOnItsMachine, TheSslKeyMustHaveAByteThatIsNotZero) {
  const struct {
    const char* what;
    std::string children;
    const char* failure;
  } cases[] = {
      {"a key", fruWithKey("0A FF 00 00 00 00 00 00 00 00 00 00 00 00 00 01"), ""},
      {"sixteen zeros", fruWithKey("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
       ">0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 <"},
      {"no FRU device 1: refused", "<fru device='2' bytes='01 02'/>", "No answer from the ZQL SSL Key Read request"},
      {"a refused read is no verdict on the key",
       fruWithKey("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") + "<fault netFn='0x0A' command='0x11' code='0xC3'/>",
       "No answer from the ZQL SSL Key Read request"},
      {"a short reply", fruWithKey("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") + "<fault netFn='0x0A' command='0x11' length='9'/>",
       "No answer"},
  };
  for (const auto& c : cases) {
    describe(c.children);
    ZQLSSLKeyVerifyTest test(&device);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = qrbtest::outcomeOf(test, ""); });
    qrbtest::expectOutcome(outcome, c.failure, c.what);
    if (std::string(c.failure).find("0 0") != std::string::npos) {
      EXPECT_NE(outcome.find("ZQL SSL Key Invalid:"), std::string::npos) << outcome;
    }
    EXPECT_EQ(log.find("0a ff"), std::string::npos) << "no key bytes in the debug output";
  }
  ZQLSSLKeyVerifyTest test(&device);
  EXPECT_TRUE(test.LocksDevice());
}

TEST_F(ZqlOnItsMachine, TheSessionTableShowsTheRemoteUserOnTheLanChannel) {
  describe("");
  const struct {
    const char* what;
    const char* login;
    bool loggedIn;
    int looks;           // after the script: looks until the operator's change
    std::vector<std::string> buttons;
    const char* failure;
    std::size_t prompts;
  } cases[] = {
      {"logged in already", "", true, -1, {}, "", 0},
      {"nobody, and nobody logs in", "login='Logged In'", false, -1, {"OK"}, "Problem found in Remote logging", 1},
      {"the operator logs in within the wait", "", false, 0, {"OK"}, "", 1},
      {"Cancel still waits and looks again", "", false, 0, {"Cancel"}, "", 1},
      {"logged out as asked", "login='Not Logged In'", true, 0, {"OK"}, "", 1},
      {"still logged in", "login='Not Logged In'", true, -1, {"OK"}, "A remote user is logged into ZQL", 1},
  };
  for (const auto& c : cases) {
    platform::scriptRemoteConsole(c.loggedIn);
    // The operator acts at the prompt: the next look sees what was done.
    Operator clicks(c.buttons, [&] {
      if (c.looks >= 0) platform::scriptRemoteConsole(!c.loggedIn);
    });
    ZQLConfirmLoginTest test(&device);
    qrbtest::expectOutcome(qrbtest::outcomeOf(test, c.login), c.failure, c.what);
    EXPECT_EQ(clicks.questions.size(), c.prompts) << c.what;
  }
}

TEST_F(ZqlOnItsMachine, ASessionOnAnotherChannelOrOfAnotherProtocolIsNoRemoteUser) {
  describe("<fault netFn='0x06' command='0x3D' length='3'/>");
  platform::scriptRemoteConsole(true);
  ZQLConfirmLoginTest test(&device);
  EXPECT_FALSE(test.IsRemoteSessionActive()) << "no channel in the reply";
}

TEST_F(ZqlOnItsMachine, TheLanPortsAddressMustStartWithAListedBlockInAnyCase) {
  describe("");
  ASSERT_EQ(device.GetMacAddress(), "02:1A:4B:00:00:2A");
  const std::string list = platform::joinPath(identity::writeDirectory(), "macrange.xml");
  const struct {
    const char* what;
    const char* file;
    const char* failure;
  } cases[] = {
      {"dashes", "<maclist><mac>02-1A-4B</mac></maclist>", ""},
      {"colons and small letters", "<maclist><mac>00-1C-C4</mac><mac>02:1a:4b</mac></maclist>", ""},
      {"mixed case", "<maclist><mac>02-1a-4B</mac></maclist>", ""},
      {"longer than a block never matches", "<maclist><mac>02-1A-4B-00</mac></maclist>", "Did not match range"},
      {"no dashes is no block", "<maclist><mac>021A4B</mac></maclist>", "Invalid MAC format"},
      {"the root's name", "<MacList><mac>02-1A-4B</mac></MacList>", "Maclist tag not found"},
  };
  for (const auto& c : cases) {
    testsupport::writeTextFile(list, c.file);
    ZQLMacRangeCheckTest test(&device);
    qrbtest::expectOutcome(qrbtest::outcomeOf(test, ""), c.failure, c.what);
  }
  platform::removeFile(list);
  ZQLMacRangeCheckTest test(&device);
  qrbtest::expectOutcome(qrbtest::outcomeOf(test, ""), "File not found", "no file");
  EXPECT_TRUE(test.LocksDevice());
}

}  // namespace
