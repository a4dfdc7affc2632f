/*
 * Checks how fans, temperature sensors and power supplies are picked out of an IPMI summary. The
 * helpers write sensors as XML attribute text, summaryOf parses them into the object the searches
 * take, and sysconfWith adds the system configuration that the power supply search also needs.
 * Where the result alone does not show which path was taken, the search runs inside debugOutputOf
 * and its log is checked too.
 */
#include "tc/sysman/discovery/sensordiscovery.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/translator.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "testsupport.h"
#include "wordcatalog.h"

namespace {

// A summary of sensors, each given as its attribute text.
XmlObject summaryOf(const std::vector<std::string>& sensors) {
  std::string text = "<ipmiSummary>";
  // The attribute text goes in as it stands, so an apostrophe inside a quoted name would end its
  // value early.
  for (const std::string& sensor : sensors) text += "<property name='sensor' " + sensor + "/>";
  return parseIpmiSummary(text + "</ipmiSummary>");
}

// Type 4 with entity 29 is the pair the slot search accepts. The reading is text so that a case
// can pass "Unknown".
std::string fan(int instance, const std::string& reading, const std::string& name = "Fan") {
  return "sensortypecode='4' entityid='29' entityinstance='" + std::to_string(instance) + "' reading='" + reading +
         "' value='" + name + "'";
}

std::vector<int> slotNumbers(const std::vector<IpmiFanSlot>& slots) {
  std::vector<int> numbers;
  for (const IpmiFanSlot& slot : slots) numbers.push_back(slot.slot);
  return numbers;
}

TEST(IpmiFanSlots, SlotNumbersAreTheInstancesAndEmptySlotsStillMoveTheCount) {
  struct Case {
    const char* what;
    std::vector<std::string> sensors;
    std::vector<int> slots;
    int ignoredLines;
  };
  // The last column counts the slot numbers skipped on the way to each fan. Instances 1, 2, 4 skip
  // only 3, giving 1 line. Empty slots are not listed but still move the count, so fan 3 after two
  // of them skips nothing. Going from 4 down to 2 gives 3 lines for slots 1 to 3, then 253: the
  // steps from 5 to 2 in a count that wraps at 256, which are 5 to 255 (251), 0 and 1.
  const Case cases[] = {
      {"a gap before the third", {fan(1, "3000"), fan(2, "3100"), fan(4, "2900")}, {1, 2, 4}, 1},
      {"0 and 940 mark empty slots", {fan(1, "0"), fan(2, "940"), fan(3, "2500")}, {3}, 0},
      {"an unreadable reading counts as 0", {fan(1, "Unknown"), fan(2, "2500")}, {2}, 0},
      {"instances that go down", {fan(4, "3000"), fan(2, "3000")}, {4, 2}, 3 + 253},
      {"fractions are truncated", {"sensortypecode='4' entityid='29' entityinstance='2.9' reading='1200.7'"}, {2}, 1},
      {"another entity is no fan slot", {"sensortypecode='4' entityid='7' entityinstance='1' reading='3000'"}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<IpmiFanSlot> slots;
    // debugOutputOf returns the log, so the lambda hands the slots out through its reference
    // capture.
    const std::string log = testsupport::debugOutputOf([&] { slots = findIpmiFanSlots(summaryOf(c.sensors)); });
    EXPECT_EQ(slotNumbers(slots), c.slots) << c.what;
    std::size_t ignored = 0;
    for (std::size_t at = log.find("Ignoring the fan slots"); at != std::string::npos;
         at = log.find("Ignoring the fan slots", at + 1))
      ++ignored;
    EXPECT_EQ(ignored, static_cast<std::size_t>(c.ignoredLines)) << c.what;
  }
}

TEST(IpmiFanSlots, TheGapIsReportedBeforeTheThirdFanAndEachSlotKeepsItsReadingAndName) {
  std::vector<IpmiFanSlot> slots;
  const std::string log = testsupport::debugOutputOf([&] {
    slots = findIpmiFanSlots(summaryOf({fan(1, "3000", "Fan 1"), fan(2, "3100", "Fan 2"), fan(4, "2900", "Fan 4")}));
  });
  // Fatal on a mismatch, because slots[2] below needs three elements.
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[2].reading, 2900);
  EXPECT_EQ(slots[2].caption, "Fan 4");
  const std::size_t gap = log.find("Ignoring the fan slots which are not populated\n");
  ASSERT_NE(gap, std::string::npos) << log;
  // Positions in the log stand for order in time: the second fan is printed, then the gap for slot
  // 3, then the reading of the fan in slot 4.
  EXPECT_LT(log.find("entityinstance: 2\n"), gap);
  EXPECT_LT(gap, log.find("Sensor reading is 2900\n"));
}

// A missing attribute reaches the number parser as text of length 0, hence the size in the
// message. An "Unknown" reading, by contrast, is accepted above and counts as 0.
TEST(IpmiFanSlots, AFanWithoutInstanceOrReadingThrowsTheParserError) {
  for (const char* sensor : {"sensortypecode='4' entityid='29' reading='3000'",
                             "sensortypecode='4' entityid='29' entityinstance='1'"}) {
    try {
      findIpmiFanSlots(summaryOf({sensor}));
      // Reached only when nothing was thrown. It does not end the test, so the other sensor is
      // still tried.
      ADD_FAILURE() << sensor;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "parsedouble string size 0");
    }
  }
}

TEST(IpmiSensors, OneFanOfAnyEntityIsACompositeSensorAndUnknownTemperaturesGetNoNumber) {
  // Entity 7 counts here although the slot search passes it over: this count looks at the type
  // code and not at the entity.
  EXPECT_EQ(countIpmiFanSensors(summaryOf({"sensortypecode='4' entityid='7'"})), 1u);
  EXPECT_EQ(countIpmiFanSensors(summaryOf({"sensortypecode='1'"})), 0u);
  const std::vector<IpmiTempSensor> sensors =
      findIpmiTempSensors(summaryOf({"sensortypecode='1' sensornumber='5' reading='25'",
                                     "sensortypecode='1' sensornumber='6' reading='Unknown'",
                                     "sensortypecode='1' sensornumber='7' reading='30'",
                                     "sensortypecode='4' sensornumber='8' reading='3000'"}));
  // Ordinals number only the sensors that are kept. Sensor 6 has no reading and uses none up, so
  // sensor 7 follows sensor 5 with ordinal 1; sensor 8 is a fan and is left out.
  ASSERT_EQ(sensors.size(), 2u);
  EXPECT_EQ(sensors[0].ordinal, 0);
  EXPECT_EQ(sensors[0].sensorNumber, 5);
  EXPECT_EQ(sensors[1].ordinal, 1);
  EXPECT_EQ(sensors[1].sensorNumber, 7);
  // The error document of a failed summary holds no sensors.
  EXPECT_TRUE(findIpmiTempSensors(parseIpmiSummary("<error>no summary</error>")).empty());
}

// The summary writes an unread reading as "Unknown" in the run's language: translated, it is still no reading.
TEST(IpmiSensors, ATranslatedUnknownTemperatureGetsNoNumber) {
  testsupport::WordCatalog french("sdl", "fr", {{"Unknown", "Inconnu"}});
  ASSERT_TRUE(french.entered);
  french.load();
  const std::vector<IpmiTempSensor> sensors =
      findIpmiTempSensors(summaryOf({"sensortypecode='1' sensornumber='5' reading='Inconnu'",
                                     "sensortypecode='1' sensornumber='6' reading='Unknown'",
                                     "sensortypecode='1' sensornumber='7' reading='30'"}));
  // Both the French and the English word are taken as no reading, so sensor 7 is the first to be
  // numbered and gets 0.
  ASSERT_EQ(sensors.size(), 1u);
  EXPECT_EQ(sensors[0].ordinal, 0);
  EXPECT_EQ(sensors[0].sensorNumber, 7);
}

// The whole configuration with one system entry.
XmlObject sysconfWith(const std::string& key, const std::string& apparatus) {
  // The empty entry with key 0000 comes first, so a lookup that took the first SYSTEM instead of
  // matching the key would find no supplies.
  return XmlObject("<sysconf><SYSTEM key='0000'/><SYSTEM key='" + key + "'>" + apparatus + "</SYSTEM></sysconf>");
}

// Each entry names its unit's presence and status sensors by the text of their value attribute.
const std::string oldGenerationEntries =
    "<APPARATUS name='PowerSupply1' ipmiPowerSupplyPresence='PS 1 Presence' ipmiPowerSupplyStatus='PS 1 Status'/>"
    "<APPARATUS name='PowerSupply2' ipmiPowerSupplyPresence='PS 2 Presence' ipmiPowerSupplyStatus='PS 2 Status'/>";

std::string supplySensor(const std::string& name, const std::string& reading, int number, int entity = 10,
                         int instance = 1) {
  return "sensortypecode='8' entityid='" + std::to_string(entity) + "' entityinstance='" + std::to_string(instance) +
         "' sensornumber='" + std::to_string(number) + "' reading='" + reading + "' value='" + name + "'";
}

TEST(IpmiPowerSupplies, AnOldGenerationUnitNeedsPresenceTwoAndStatusOne) {
  struct Case {
    const char* what;
    std::string presence1, status1;
    std::vector<int> units;
    bool noSupplyLine;
  };
  // Only presence 2 with status 1 lists the unit. The log line belongs to a unit that is present
  // but not working; a unit that is absent or has an empty presence reading is passed over without
  // it.
  const Case cases[] = {
      {"present and working", "2", "1", {1}, false},
      {"present, status 0", "2", "0", {}, true},
      {"not present", "1", "1", {}, false},
      {"presence without reading", "", "1", {}, false},
  };
  for (const Case& c : cases) {
    // Entity 7 keeps these sensors out of reach of the entity 10 rule, so a unit can only be found
    // by its sensor names. Unit 2 has presence 1 and must never be listed.
    const XmlObject summary = summaryOf({supplySensor("PS 1 Presence", c.presence1, 40, 7),
                                         supplySensor("PS 1 Status", c.status1, 41, 7),
                                         supplySensor("PS 2 Presence", "1", 42, 7)});
    std::vector<IpmiPowerSupply> supplies;
    const std::string log = testsupport::debugOutputOf([&] {
      // The product name carries a leading blank and a line end that the key lacks, and must still
      // match it.
      supplies = findIpmiPowerSupplies(summary, sysconfWith("ProLane DL380 G5", oldGenerationEntries), " ProLane DL380 G5\r\n");
    });
    std::vector<int> units;
    for (const IpmiPowerSupply& supply : supplies) {
      units.push_back(supply.unit);
      // 41 is the status sensor: the supply takes its number and reading from there, not from
      // presence sensor 40.
      EXPECT_EQ(supply.sensorNumber, 41) << c.what;
      EXPECT_EQ(supply.reading, 1) << c.what;
    }
    EXPECT_EQ(units, c.units) << c.what;
    EXPECT_EQ(log.find("No Power supply present\n") != std::string::npos, c.noSupplyLine) << c.what << log;
    EXPECT_EQ(log.find("Adding ZQL Power supplies"), std::string::npos) << c.what;
  }
}

TEST(IpmiPowerSupplies, OtherProductsTakeEverySupplyOfEntityTenByItsInstance) {
  // Supplies 1 and 3 remain: number 2 reads 0, "PS Fan" belongs to entity 7, and the last has no
  // reading attribute, which is skipped and does not throw. The configuration does hold
  // old-generation entries under this G7 key, so the result also shows that they are not used for
  // it.
  const XmlObject summary =
      summaryOf({supplySensor("Power Supply 1", "1", 32, 10, 1), supplySensor("Power Supply 2", "0", 33, 10, 2),
                 supplySensor("Power Supply 3", "1", 34, 10, 3), supplySensor("PS Fan", "1", 35, 7, 4),
                 "sensortypecode='8' entityid='10' entityinstance='5' value='No reading'"});
  std::vector<IpmiPowerSupply> supplies;
  const std::string log = testsupport::debugOutputOf(
      [&] { supplies = findIpmiPowerSupplies(summary, sysconfWith("ProLane DL380 G7", oldGenerationEntries), "ProLane DL380 G7"); });
  ASSERT_EQ(supplies.size(), 2u);
  EXPECT_EQ(supplies[0].unit, 1);
  EXPECT_EQ(supplies[0].sensorNumber, 32);
  EXPECT_EQ(supplies[1].unit, 3);
  EXPECT_NE(log.find("No ZQL Power supplies available \n"), std::string::npos) << log;
  // An old-generation name without power-supply entries in its system entry takes the same road.
  EXPECT_EQ(findIpmiPowerSupplies(summary, sysconfWith("ProLane G5", ""), "ProLane G5").size(), 2u);
  // A reading that is not a decimal number is the parser's error, which the step's guard takes.
  EXPECT_THROW(findIpmiPowerSupplies(summaryOf({supplySensor("Power Supply 1", "Unknown", 32)}), XmlObject(), "x"),
               std::invalid_argument);
}

}  // namespace
