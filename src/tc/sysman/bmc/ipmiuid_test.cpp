// The IPMI UID test with an operator who tells what the simulated UID light shows, or what a case says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugcapture.h"
#include "platform/sysman/ipmi_host.h"
#include "platform/sysman/led_log.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "tc/sysman/bmc/ipmiuidtest.h"
#include "tc/sysman/sysmantestcomponent.h"

namespace {

using bmcdevicetest::Bmc;

class IpmiUid : public Bmc {
 protected:
  // One try; the operator answers "ON" or "OFF" from the light, or from `told` where it has an answer.
  std::string run(const std::string& section, std::vector<std::string> told = {}, int kind = 1) {
    install("imb='yes'", section, false);
    IpmiSensorRecord record;
    record.name = "UID Light";
    CIM_NumericSensor sensor("uid", record);
    std::size_t asked = 0;
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
      const std::string said = asked < told.size() ? told[asked] : (platform::uidLightOn() ? "ON" : "OFF");
      ++asked;
      return q.button(said);
    });
    IpmiUidTest test(&sensor, kind);
    const std::string outcome = sysmantest::outcomeOf(test);
    questions_ = answers.asked();
    return outcome;
  }
  SysManTestComponent component_;
  std::vector<operatorfixture::Question> questions_;
};

const std::string unchanged = "UID state unchanged ||";

TEST_F(IpmiUid, TheOperatorAndTheControllerAgreeBeforeAndAfterTheSwitch) {
  EXPECT_EQ(run("<led type='1' state='0'/>"), "passed");
  EXPECT_TRUE(platform::uidLightOn()) << "left in the state the test set";
  ASSERT_EQ(questions_.size(), 2u);
  for (const operatorfixture::Question& q : questions_) {
    EXPECT_EQ(q.text, "Is UID light ON or OFF?");
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"OFF", "ON"}));
  }
  EXPECT_EQ(run("<led type='1' state='1'/>"), "passed") << "the light the last try left on";
  EXPECT_FALSE(platform::uidLightOn());
}

TEST_F(IpmiUid, EachDisagreementFailsTheTry) {
  struct Case {
    const char* what;
    std::string section;
    std::vector<std::string> told;
    std::size_t questions;
    std::vector<std::uint32_t> switches;
  };
  const Case cases[] = {
      {"ON while the controller reads off", "<led type='1' state='0'/>", {"ON"}, 1, {}},
      {"a light that does not switch", "<led type='1' state='0' stuck='yes'/>", {}, 1, {}},
      {"the second answer unchanged", "<led type='1' state='0'/>", {"OFF", "OFF"}, 2, {1}},
      {"every LED reply an error (the switch itself took place)",
       "<led type='1' state='0'/><fault netFn='0x36' command='0x01' code='0xC0'/>", {}, 1, {1}},
  };
  for (const Case& c : cases) {
    resetMachineState();
    EXPECT_EQ(run(c.section, c.told), unchanged) << c.what;
    EXPECT_EQ(questions_.size(), c.questions) << c.what;
    EXPECT_EQ(platform::ledValues("uid"), c.switches) << c.what;
  }
}

// The host ends the question open when the run is canceled with an empty answer, which reads as "OFF":
// the light, off as the controller reports, is not switched on.
TEST_F(IpmiUid, ARunCanceledAtTheQuestionLeavesTheLightAlone) {
  install("imb='yes'", "<led type='1' state='0'/>", false);
  IpmiSensorRecord record;
  record.name = "UID Light";
  CIM_NumericSensor sensor("uid", record);
  IpmiUidTest test(&sensor, 1);
  operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
    test.Cancel();
    return 0;
  });
  EXPECT_EQ(sysmantest::outcomeOf(test), "failed");
  EXPECT_EQ(answers.asked().size(), 1u);
  EXPECT_TRUE(platform::ledValues("uid").empty());
  EXPECT_FALSE(platform::uidLightOn());
}

// Another job's UID test holds the light: let in, the operator's answers here told of that one's
// switching, and this run's switch came under that one's questions.
TEST_F(IpmiUid, ARunFindingTheUidLightHeldElsewhereAsksAndSwitchesNothing) {
  install("imb='yes'", "<led type='1' state='0'/>", false);
  IpmiSensorRecord record;
  record.name = "UID Light";
  CIM_NumericSensor sensor("uid", record);
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {"uid light"}));
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question& q) { return q.button("OFF"); });
  IpmiUidTest test(&sensor, 1);
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(answers.asked().empty());
  EXPECT_TRUE(platform::ledValues("uid").empty());
  EXPECT_FALSE(platform::uidLightOn());
}

TEST_F(IpmiUid, AnotherKindAsksNothingAndTheHostsControllerIsNeverSwitched) {
  std::string log;
  log = testsupport::debugOutputOf([&] { EXPECT_EQ(run("<led type='1' state='0'/>", {}, 2), "failed"); });
  EXPECT_TRUE(questions_.empty());
  EXPECT_NE(log.find("Device type is unknown\n"), std::string::npos);

  bmcdevicetest::HostNode node;
  install("source='host'", "", false);
  IpmiSensorRecord record;
  CIM_NumericSensor sensor("uid", record);
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  IpmiUidTest test(&sensor, 1);
  EXPECT_EQ(sysmantest::outcomeOf(test), unchanged);
  EXPECT_EQ(node.sent, 0);
}

}  // namespace
