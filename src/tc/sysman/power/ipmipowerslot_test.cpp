// The supplies a management controller reports by its sensors, on a simulated controller of the
// tests' own: presence, the spare part number on a private bus, the status test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/streams/ptstream.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/power/ipmipowerslot.h"
#include "tc/sysman/sysmantestcomponent.h"

namespace {

using bmcdevicetest::Bmc;

// A compact power-supply sensor (type 8, entity 10) of the given state bits.
std::string supplySensor(int number, int instance, int state) {
  // The state is written in decimal, so 3 sets the two lowest bits. The instance also numbers the
  // sensor's name.
  return formatString("<sensor analog='0' number='%d' type='8' entityId='10' entityInstance='%d' state='%d' "
                      "name='Power Supply %d'/>",
                      number, instance, state, instance);
}

// The FRU of supply `n` on channel 0, private bus 2, at A0h, its spare part number at 12h.
std::string fruOnBus(const std::string& spare) {
  std::string bytes;
  // Eighteen zero bytes fill offsets 00h to 11h, which puts the first spare part character at 12h;
  // a "7" is written there as 37.
  for (int i = 0; i < 0x12; ++i) bytes += "00 ";
  for (unsigned char c : spare) bytes += formatString("%02X ", c);
  return "<i2cDevice channel='0' bus='2' address='0xA0' bytes='" + bytes + "'/>";
}

// Joins the simulated controller with a device under test, and reduces what the device says to
// strings that the tables below can compare.
class IpmiPowerSlot : public Bmc {
 protected:
  std::string identify(IpmiPowerSlotDevice& device) {
    XmlObject element("<device/>");
    // False for catalogOnly, because the present and spare part properties are added only then.
    device.DoID(element, false);
    return element.toString();
  }
  // A thrown ZunError becomes its caption, so one expected string covers both a pass and each kind
  // of failure.
  std::string run(IpmiPowerSlotDevice& device, const std::string& command = "<test/>") {
    IpmiPowerSlotStatusTest test(&device);
    XmlObject run(command);
    try {
      return test.DoRun(run) ? "passed" : "failed";
    } catch (const ZunError& error) {
      return error.caption;
    }
  }
  SysManTestComponent component_;
};

// Each case spoils one link in the chain from the configuration entry to the ten bytes, except the
// first, which has them all intact. The caption, the presence property and the attached test have
// to survive every broken link.
TEST_F(IpmiPowerSlot, TheSecondSupplyIsCaptionedAndReadsItsSparePartNumberWhereTheConfigurationSaysItIs) {
  struct Case {
    const char* what;
    std::string fru, spare;
    bool property;
  };
  const Case cases[] = {
      {"bus 12h (bus 2 of channel 0), address A0h, offset 12h",
       "<APPARATUS name='PowerSupplyFru2' bus='12' deviceAddress='A0' sparePartNumberOffset='12'/>", "754381-001",
       true},
      {"an empty offset", "<APPARATUS name='PowerSupplyFru2' bus='12' deviceAddress='A0' sparePartNumberOffset=''/>",
       "754381-001", false},
      {"an address that is not hexadecimal",
       "<APPARATUS name='PowerSupplyFru2' bus='12' deviceAddress='A0h' sparePartNumberOffset='12'/>", "754381-001",
       false},
      {"the first supply's entry only", "<APPARATUS name='PowerSupplyFru1' bus='12' deviceAddress='A0' "
       "sparePartNumberOffset='12'/>", "754381-001", false},
      {"a blank among the ten bytes",
       "<APPARATUS name='PowerSupplyFru2' bus='12' deviceAddress='A0' sparePartNumberOffset='12'/>", "754381 001",
       false},
  };
  for (const Case& c : cases) {
    // The controller and the configuration are set up anew in each round, so no case inherits the
    // FRU or the entry of the one before.
    install("imb='yes'", supplySensor(5, 2, 1) + fruOnBus(c.spare), false);
    sysconf(c.fru);
    IpmiPowerSlotDevice device("powerSlot", 2, 5, 1);
    const std::string xml = identify(device);
    EXPECT_EQ(device.GetCaption(), "Power Supply 2") << c.what;
    EXPECT_NE(xml.find("name=\"present\""), std::string::npos) << c.what << xml;
    // Compares two truths, so a spare part number that shows up where it should not fails as
    // surely as a missing one. In the blank case the text sought is the invalid 754381 001 itself.
    EXPECT_EQ(xml.find("value=\"" + c.spare + "\"") != std::string::npos, c.property) << c.what << xml;
    EXPECT_EQ(device.GetSparePartNumber(), c.property ? c.spare : "Unavailable") << c.what;
    EXPECT_NE(xml.find("name=\"PowerSupplyStatusTest\""), std::string::npos) << c.what << xml;
  }
  std::uint8_t bus = 0, address = 0, offset = 0;
  // Checks the base of the parsing by itself: bus "12" has to come out as 18, and "1F" is a number
  // only in hexadecimal. No FRU is read here.
  sysconf("<APPARATUS name='PowerSupplyFru2' bus='12' deviceAddress='A0' sparePartNumberOffset='1F'/>");
  IpmiPowerSlotDevice device("powerSlot", 2, 5, 1);
  ASSERT_TRUE(device.GetFruInfo(bus, address, offset));
  EXPECT_EQ(bus, 18);
  EXPECT_EQ(address, 0xA0);
  EXPECT_EQ(offset, 0x1F);
}

// Each row runs the test once and checks both the verdict and how many questions were asked. The
// absent supply runs with the override and still expects no question, which pins the order of the
// power check and the prompt.
TEST_F(IpmiPowerSlot, TheStatusTestJudgesThePowerSensorAndAsksAboutTheLedOnlyWhenARunSaysSo) {
  struct Case {
    const char* what;
    std::string sensors;
    std::string command;
    std::string outcome;
    std::size_t questions;
  };
  const std::string override = "<test InteractiveOverride='1'/>";
  const Case cases[] = {
      {"present", supplySensor(5, 1, 1), "<test/>", "passed", 0},
      {"present with its failure bit", supplySensor(5, 1, 3), "<test/>", "Power supply not powered", 0},
      {"absent", supplySensor(5, 1, 0), override, "Power supply not powered", 0},
      {"an analog power sensor reading 0", "<sensor number='5' type='8' entityId='10' reading='0' name='PS 1'/>",
       "<test/>", "Power supply not powered", 0},
      {"an analog power sensor reading 5", "<sensor number='5' type='8' entityId='10' reading='5' name='PS 1'/>",
       "<test/>", "passed", 0},
      {"no power-supply sensor at all", "<sensor number='1' type='1' entityId='3' reading='38' name='CPU 1'/>",
       "<test/>", "Power supply not powered", 0},
      {"the operator sees the LED on", supplySensor(5, 1, 1), override, "passed", 1},
      {"the operator sees the LED off", supplySensor(5, 1, 1), override, "Power Supply LED is bad", 1},
  };
  for (const Case& c : cases) {
    install("imb='yes'", c.sensors, false);
    std::vector<operatorfixture::Question> asked;
    // The operator has to exist before the run and outlive it to answer its prompt.
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
      asked.push_back(q);
      // The answer follows from the expected outcome: "Yes" where the row should pass, "No"
      // otherwise, which is what leads to the bad LED caption.
      return q.button(c.outcome == "passed" ? "Yes" : "No");
    });
    IpmiPowerSlotDevice device("powerSlot", 1, 5, 1);
    EXPECT_EQ(run(device, c.command), c.outcome) << c.what;
    // Asserted and not merely expected, so the front question is looked at only when the count is
    // right.
    ASSERT_EQ(asked.size(), c.questions) << c.what;
    if (!asked.empty()) {
      EXPECT_EQ(asked.front().text, "Is the LED on power supply on") << c.what;
    }
  }
  // With no sensor records the list itself is empty, which has a caption of its own; the row with
  // only a CPU sensor has a list but no supply in it.
  install("imb='yes' sdr='none'", "", false);
  IpmiPowerSlotDevice device("powerSlot", 1, 5, 1);
  EXPECT_EQ(run(device), "ipmisensors.xml could not be created in the target folder");
}

TEST_F(IpmiPowerSlot, AnOverrideRunLeavesALaterUnattendedRunWithoutAQuestion) {
  install("imb='yes'", supplySensor(5, 1, 1), false);
  std::size_t asked = 0;
  operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
    ++asked;
    return q.button("Yes");
  });
  IpmiPowerSlotDevice device("powerSlot", 1, 5, 1);
  // One test object serves both runs, since the point is whether its interactive flag carries over
  // from the first to the second.
  IpmiPowerSlotStatusTest test(&device);
  XmlObject override("<test InteractiveOverride='1'/>"), unattended("<test/>");
  // The override has to run first; the count of 1 then shows that the second run did not ask.
  EXPECT_TRUE(test.DoRun(override));
  EXPECT_TRUE(test.DoRun(unattended));
  EXPECT_EQ(asked, 1u);
}

// Three supplies are reported and the middle one reads 0, which separates the numbering of devices
// from that of supplies.
TEST_F(IpmiPowerSlot, DiscoveryMakesADeviceOfEachSupplyWhoseSensorReadsPresent) {
  install("imb='yes'", supplySensor(5, 1, 1) + supplySensor(6, 2, 0) + supplySensor(7, 3, 1), false);
  std::string summary = "<ipmiSummary>";
  // The summary repeats the numbers, instances and states of the simulated sensors above, so
  // discovery and a later sensor read agree.
  for (const auto& [number, instance, reading] : {std::tuple{5, 1, 1}, {6, 2, 0}, {7, 3, 1}})
    summary += formatString("<property sensortypecode='8' entityid='10' sensornumber='%d' entityinstance='%d' "
                            "reading='%d' value='Power Supply %d'/>",
                            number, instance, reading, instance);
  bmctest::ipmiSummaryText() = summary + "</ipmiSummary>";
  // Set just for the discovery call and cleared before the first assertion, so a failing assertion
  // cannot leave it pointing at this fixture's component.
  currentTestComponent = &component_;
  component_.IpmiSensorDiscovery();
  currentTestComponent = nullptr;
  auto* first = dynamic_cast<IpmiPowerSlotDevice*>(component_.FindDevice("powerSlot0"));
  // Device names count the devices made, so powerSlot1 is supply 3 with sensor 7.
  auto* second = dynamic_cast<IpmiPowerSlotDevice*>(component_.FindDevice("powerSlot1"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetPowerSupplyNumber(), 1);
  EXPECT_EQ(second->GetPowerSupplyNumber(), 3) << "the absent second supply has no device";
  EXPECT_EQ(component_.FindDevice("powerSlot2"), nullptr);
  // Asks the simulated controller again, which shows that the device kept its own sensor number
  // and not merely its position.
  EXPECT_TRUE(second->IsPresentBySensor()) << "sensor 7";
}

// Writes a device through a pointer and reads it back as a new object, so the class registration
// is exercised along with the two stored numbers.
TEST_F(IpmiPowerSlot, TheStateKeepsTheSensorAndSupplyNumbers) {
  install("imb='yes'", supplySensor(7, 2, 1), false);
  // The supply is 2 and the sensor 7, so fields restored in the wrong order would give supply
  // number 7.
  IpmiPowerSlotDevice device("powerSlot", 2, 7, 1);
  optstream out;
  out.writeObjectPointer(&device);
  iptstream in(out.buffer(), iptstream::memory);
  IpmiPowerSlotDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  // The object read back belongs to the caller; the pointer is checked first, then owned here so
  // that it is deleted when the test ends.
  std::unique_ptr<IpmiPowerSlotDevice> owned(back);
  IpmiPowerSlotDevice& restored = *back;
  EXPECT_EQ(restored.GetPowerSupplyNumber(), 2);
  // Sensor 7 is the only one installed, so a present reading depends on the restored sensor
  // number.
  EXPECT_TRUE(restored.IsPresentBySensor()) << "sensor 7 read again";
}

}  // namespace
