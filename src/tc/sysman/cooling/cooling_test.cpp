// The health driver's fan slots and temperature sensors against a simulated server of each test's own:
// what identification reports of them, and their tests on-line (the driver judges) and off-line (the
// paired sensor of the management controller against the threshold kept from identification).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "tc/sysman/cooling/fanslot.h"
#include "tc/sysman/cooling/tempdevice.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

// Sensor `number` (from 1): the temperature record (present, valid, temperature, threshold valid,
// threshold) and the common record with its location designator.
std::string temperatureTables(int number, int temperature, int threshold, int designator, bool thresholdValid = true) {
  // The designator is split low byte first: 0x3E3 is written as E3 03. Sensor 1 at 24 degrees with
  // threshold 42 gets the record 01 01 18 01 2A 00 00. The number is also written into the common
  // record, so both tables name the same sensor.
  return formatString("<table code='254' param='%d' bytes='01 01 %02X %02X %02X 00 00'/>"
                      "<table code='256' param='%d' bytes='01 01 00 00 00 %02X 00 %02X %02X 00 00 00 00'/>",
                      number, temperature, thresholdValid ? 1 : 0, threshold, number, number, designator & 0xFF,
                      designator >> 8);
}

// Slot `number` (from 1): the basic record with its speed, the common record with its ID, zone and state
// (bit 0 present, 1 failed, 2 redundant).
std::string fanTables(int number, int speed, int id, int zone, int state) {
  // The state is a sum of bits: 5 is present and redundant, 7 is also failed, and 4 is redundant
  // but absent. Slots count from 1 here, while FanSlotDevice takes an index from 0, so index 1
  // reads what was written for slot 2.
  return formatString("<table code='353' param='%d' bytes='01 00 00 00 00 00 01 00 %02X 00 00'/>"
                      "<table code='356' param='%d' bytes='01 %02X 00 00 00 %02X 00 %02X 00 00 00 00 00'/>",
                      number, speed, number, state, id, zone);
}

// Gives each test its own working directory, a known driver library and a freshly read
// configuration. The helpers write diagconfig.xml and sysconf.xml into that directory, so a test
// sees just the files it wrote itself.
class Cooling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change of directory, since TearDown needs it to go back.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    vm::detail::resetDiagConfigForTests();
  }
  void TearDown() override {
    // The environment belongs to the whole process. The off-line test sets this variable, and
    // without the removal later tests would run off-line too.
    platform::unsetEnvironmentVariable("EMBERLIN");
    // The working directory must be left before dir_ is destroyed with the fixture, which happens
    // after TearDown; some systems refuse to remove a directory in use.
    std::filesystem::current_path(previous_);
    vm::detail::resetHardwareSummaryLibraryForTests();
    vm::detail::resetDiagConfigForTests();
  }
  // The health driver's tables (counts included) and further sections of the machine.
  static std::string machine(const std::string& tables, const std::string& processor = "",
                             const std::string& other = "") {
    return sysmantest::machineWith(tables, "version='3.4.12'", processor, other);
  }
  void factory() {
    testsupport::writeTextFile(dir_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    // The reset has to follow the write, so that the next question about the factory reads the new
    // file and not a configuration loaded earlier.
    vm::detail::resetDiagConfigForTests();
  }
  void sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'>" + apparatus + "</SYSTEM></sysconf>");
  }
  // Flattens the properties to "name=value" in document order, so one comparison checks names,
  // values, order and that nothing extra is there.
  static std::vector<std::string> propertyList(const XmlObject& element) {
    std::vector<std::string> out;
    for (const XmlObject* p : element.selectNodes("property"))
      out.push_back(p->getAttribute("name", "") + "=" + p->getAttribute("value", ""));
    return out;
  }

  testsupport::TempDir dir_{"coolingtest"};
  std::filesystem::path previous_;
};

// The processor cases follow from the bits: 0x63 is 3 * 32 + 3, location 3 with processor 3, and
// 0x3E3 is 31 * 32 + 3, location 3 with processor 31. With location 3 and no number, 0x03, the
// text is the zone's name. Codes without a name give an empty text.
TEST(TemperatureLocation, CodesAndProcessorNumbersGiveTheirTexts) {
  const struct {
    int designator;
    const char* text;
  } cases[] = {{0x00, "System Board"},    {0x01, "System Board"}, {0x02, "I/O Zone"},      {0x63, "CPU#3"},
               {0x03, "Processor Zone"},  {0x04, "Memory Board"}, {0x05, "SCSI BackPlane"}, {0x08, "Ambient"},
               {0x0B, "Exhausted Air"},   {0x0C, ""},             {0x1F, ""},              {0x3E3, "CPU#31"}};
  for (const auto& c : cases) EXPECT_EQ(temperatureLocation(c.designator), c.text) << c.designator;
}

// Goes through what identification produces: the properties and the location, then the kept
// threshold through stream and copy, and last the factory and catalog forms. The factory part
// comes late because its configuration file stays in force for the rest of the test.
TEST_F(Cooling, ATemperatureDeviceReportsTheDriversValuesAsReadAndItsLocation) {
  sysmantest::Machine server(machine("<table code='251' bytes='03 00 00'/>" + temperatureTables(1, 24, 42, 0x63) +
                                     temperatureTables(2, 200, 50, 0x03) +
                                     temperatureTables(3, 30, 200, 0x0C, false)));
  const struct {
    int index;
    const char* caption;
    const char* description;
    std::vector<std::string> properties;
    int threshold;
  } cases[] = {
      {0, "Temperature Device 1", "CPU#3",
       {"Temperature=24Celsius Degree", "Temperature Valid=Yes", "Threshold=42Celsius Degree"}, 42},
      // Above its threshold: no longer valid; 200 degrees stays 200, not a negative byte.
      {1, "Temperature Device 2", "Processor Zone",
       {"Temperature=200Celsius Degree", "Temperature Valid=No", "Threshold=50Celsius Degree"}, 50},
      // An invalid threshold is not shown but kept for the off-line check.
      {2, "Temperature Device 3", "", {"Temperature=30Celsius Degree", "Temperature Valid=Yes"}, 200},
  };
  for (const auto& c : cases) {
    TempDevice device(c.index, 0, 0);
    const XmlObject element(device.Discover(false));
    // The device index counts from 0, but the name, the caption and the driver's record count from
    // 1.
    EXPECT_EQ(element.getAttribute("name"), "temp" + std::to_string(c.index + 1));
    EXPECT_EQ(element.getAttribute("caption"), c.caption);
    EXPECT_EQ(element.getAttribute("description"), c.description);
    EXPECT_EQ(propertyList(element), c.properties) << c.caption;
    EXPECT_EQ(device.GetThreshold(), c.threshold) << c.caption;
    EXPECT_EQ(element.getValue("test/@name"), "TemperatureCautionTest");
  }
  // The threshold travels with the state file; the sensor without an object gets no properties.
  TempDevice device(2, 8, 0x37);
  // The threshold is read during identification, so Discover has to run before the object is
  // written; otherwise there would be no 200 to find again.
  device.Discover(false);
  optstream out;
  out.writeObjectPointer(&device);
  iptstream in(out.buffer(), iptstream::memory);
  TempDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetThreshold(), 200);
  EXPECT_EQ(back->GetSensorIndex(), 2);
  delete back;
  // A copy keeps all four values, the threshold its identification read among them.
  std::unique_ptr<Persistent> clone(device.Clone());
  ASSERT_NE(clone, nullptr);
  // The cast to a reference throws if the clone has another type, so a wrong type cannot pass
  // unnoticed.
  EXPECT_EQ(dynamic_cast<TempDevice&>(*clone).GetThreshold(), 200);
  optstream copied;
  copied.writeObjectPointer(clone.get());
  // Equal bytes also cover the values checked by no getter here, such as the paired sensor's
  // number and entity passed as 8 and 0x37.
  EXPECT_EQ(copied.buffer(), out.buffer());
  // The machine has three sensors, so index 7 asks for an eighth that does not exist.
  TempDevice missing(7, 0, 0);
  EXPECT_TRUE(XmlObject(missing.Discover(false)).selectNodes("property").empty());

  factory();
  TempDevice inFactory(0, 0, 0);
  // Sensor 1 was described as "CPU#3" above; in the factory the same sensor gets the general
  // description instead of its location.
  EXPECT_EQ(XmlObject(inFactory.Discover(false)).getAttribute("description"), "Temperature Sensing Device");
  TempDevice prototype("temp");
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_EQ(catalog.getAttribute("caption"), "Temperature Device");
  EXPECT_EQ(catalog.getAttribute("description"), "Temperature Sensing Device");
  EXPECT_TRUE(catalog.selectNodes("property").empty());
  EXPECT_EQ(catalog.getValue("test/@name"), "TemperatureCautionTest");
}

// The limit is the threshold less the offset, and the reading must be strictly above it to fail:
// with 60 and 5, 55 passes and 56 fails. Below ten fails as well, but a reading of 0 from an
// existing sensor counts as no reading and passes. A sensor that does not exist fails, with zeros
// in the message.
TEST_F(Cooling, OnLineTheCautionTestFailsAboveTheThresholdLessTheOffsetAndBelowTen) {
  const std::string out = "Temperature out of range |actual temperature: ";
  const struct {
    const char* what;
    int temperature, threshold, index;
    std::string parameters, outcome;
  } cases[] = {
      {"55 under 60-5", 55, 60, 0, "<test thresholdOffset='5'/>", "passed"},
      {"56 over 60-5", 56, 60, 0, "<test thresholdOffset='5'/>",
       out + "56, maximum threshold: 60, threshold offset: 5, minmum threshold: 10|"},
      {"offset 0: the threshold itself passes", 60, 60, 0, "<test/>", "passed"},
      {"offset 0: above it fails", 61, 60, 0, "<test/>",
       out + "61, maximum threshold: 60, threshold offset: 0, minmum threshold: 10|"},
      {"the minimum is not used on-line", 30, 60, 0, "<test minimumTemperature='40'/>", "passed"},
      {"below ten", 9, 60, 0, "<test/>", out + "9, maximum threshold: 60, threshold offset: 0, minmum threshold: 10|"},
      {"no reading", 0, 60, 0, "<test/>", "passed"},
      {"an offset in hexadecimal", 51, 60, 0, "<test thresholdOffset='0x0A'/>",
       out + "51, maximum threshold: 60, threshold offset: 10, minmum threshold: 10|"},
      {"no sensor object", 30, 60, 4, "<test/>",
       out + "0, maximum threshold: 0, threshold offset: 0, minmum threshold: 10|"},
  };
  // Each case gets its own machine, so one case's readings cannot reach the next. Discover is not
  // called: the 60 in the message therefore comes from the driver during the test, not from a
  // value kept earlier.
  for (const auto& c : cases) {
    sysmantest::Machine server(
        machine("<table code='251' bytes='01 00 00'/>" + temperatureTables(1, c.temperature, c.threshold, 1)));
    TempDevice device(c.index, 0, 0);
    TemperatureCautionTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test, c.parameters), c.outcome) << c.what;
  }
}

// The driver reports 30 degrees throughout, so a 46 in the message can only come from the paired
// sensor, and the 50 only from identification. The upper limit works as on-line: with offset 5, 46
// fails and 45 passes. The lower limit depends on the entity: for entity 7 it is the given minimum
// or none, while for the air inlets 0x37 and 0x40 it stays ten, so 15 passes despite a minimum of
// 20.
TEST_F(Cooling, OffLineTheCautionTestReadsThePairedSensorAgainstTheKeptThreshold) {
  // Switches the test to the off-line path; TearDown removes it again, also after a failed
  // assertion.
  platform::setEnvironmentVariable("EMBERLIN", "1");
  const std::string out = "Temperature out of range |actual temperature: ";
  const struct {
    const char* what;
    int raw, entity;
    std::string parameters, outcome;
  } cases[] = {
      {"46 over 50-5", 46, 7, "<test thresholdOffset='5'/>",
       out + "46, maximum threshold: 50, threshold offset: 5, minmum threshold: 10|"},
      {"45 is not over 50-5", 45, 7, "<test thresholdOffset='5'/>", "passed"},
      {"the minimum counts", 15, 7, "<test minimumTemperature='20'/>",
       out + "15, maximum threshold: 50, threshold offset: 0, minmum threshold: 10|"},
      {"an air inlet keeps the lower limit ten", 15, 0x37, "<test minimumTemperature='20'/>", "passed"},
      {"an air inlet below ten", 9, 0x40, "<test/>",
       out + "9, maximum threshold: 50, threshold offset: 0, minmum threshold: 10|"},
      {"no minimum, no lower limit", 3, 7, "<test/>", "passed"},
  };
  // The test's outcome on sensor 8 of that entity described so, and whether the check without
  // arguments finds it over the threshold.
  const auto caution = [&](int entity, const std::string& sensor, const std::string& parameters, bool& over) {
    sysmantest::Machine server(machine("<table code='251' bytes='01 00 00'/>" + temperatureTables(1, 30, 50, 1), "",
                                       formatString("<bmc imb='yes'><sensor number='8' type='1' entityId='%d' %s "
                                                    "name='Inlet'/></bmc>",
                                                    entity, sensor.c_str())));
    // The 8 pairs the device with the sensor of that number in the machine above, and the entity
    // decides which lower limit applies.
    TempDevice device(0, 8, entity);
    // Identification keeps the driver's threshold of 50. Without this call it would stay 0 and the
    // upper comparison would be off, as the case with a fresh device at the end shows.
    device.Discover(false);
    TemperatureCautionTest test(&device);
    const std::string outcome = sysmantest::outcomeOf(test, parameters);
    over = device.IsOverThreshold();
    return outcome;
  };
  for (const auto& c : cases) {
    bool over = false;
    EXPECT_EQ(caution(c.entity, formatString("raw='%d'", c.raw), c.parameters, over), c.outcome) << c.what;
    // The check without arguments knows no offset. None of these readings is above 50, so it
    // answers false even for 46, which the test itself fails with offset 5.
    EXPECT_EQ(over, c.raw > 50) << c.what;
  }
  // The byte is judged in degrees, as its record converts it: M = 2 makes 30 read 60, M = 0.5 makes 90
  // read 45, and a two's complement 246 is -10.
  const struct {
    const char* what;
    const char* sensor;
    int entity;
    std::string outcome;
  } converted[] = {
      {"twice the byte is over 50", "raw='30' m='2'", 7,
       out + "60, maximum threshold: 50, threshold offset: 0, minmum threshold: 10|"},
      {"half the byte is within 50", "raw='90' m='5' rExp='-1'", 7, "passed"},
      {"a negative reading is below ten", "raw='246' format='twos'", 0x37,
       out + "-10, maximum threshold: 50, threshold offset: 0, minmum threshold: 10|"},
      // 48 bytes with "Inlet"; 27 missing end it before the exponents: no degrees, not a passing 0.
      {"a record cut before its factors", "raw='95' missing='27'", 7, "IPMI driver not found or loaded ||"},
  };
  // The factor is m times ten to the power rExp: 5 and -1 make 0.5, so the byte 90 reads 45 and
  // passes, although 90 itself would be over 50.
  for (const auto& c : converted) {
    bool over = false;
    EXPECT_EQ(caution(c.entity, c.sensor, "<test/>", over), c.outcome) << c.what;
  }
  // Without identification the kept threshold is 0, and the comparison stays off.
  sysmantest::Machine server(machine("<table code='251' bytes='01 00 00'/>" + temperatureTables(1, 30, 50, 1), "",
                                     "<bmc imb='yes'><sensor number='8' type='1' raw='90' name='Inlet'/></bmc>"));
  // Not identified on purpose: the sensor reads 90, yet with a kept threshold of 0 neither the
  // test nor the check reports it.
  TempDevice fresh(0, 8, 7);
  TemperatureCautionTest test(&fresh);
  EXPECT_EQ(sysmantest::outcomeOf(test), "passed");
  EXPECT_FALSE(fresh.IsOverThreshold());
  // The machine has no sensor 9. A reading that cannot be had must end in an error, since a pass
  // would claim a temperature that was not measured.
  TempDevice unknown(0, 9, 7);
  TemperatureCautionTest unreadable(&unknown);
  EXPECT_EQ(sysmantest::outcomeOf(unreadable), "IPMI driver not found or loaded ||");
}

// 15 is the last zone with a name and 16 the first without, so the two cases hold the end of the
// name table in place.
TEST(FanZone, NumbersGiveTheirNamesAndUnknownAbove15) {
  const struct {
    int zone;
    const char* name;
  } cases[] = {{0, "System"}, {2, "I/O board"}, {7, "Power Supply Bay"}, {15, "Virtual Slot"}, {16, "Unknown"}, {31, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(fanZoneName(c.zone), c.name) << c.zone;
}

// The mode depends on one bit of one byte: the entry in sysconf.xml names the byte, and the slot's
// index from 0 names the bit. Index 2 with 0x04 finds its bit set and reports low speed; index 1
// finds its bit clear and reports high speed. Index 9 lies past the eight bits and reports high
// speed even with 0xFF.
TEST_F(Cooling, AFanSlotReportsItsRecordsFlagsZoneAndPerformanceMode) {
  std::string tables = "<table code='351' bytes='0A 00 00 0A'/>";
  // Ten slots are needed so that index 9 is a real slot, and its case tests the width of the byte
  // rather than a missing record. State 5 makes each one present and redundant.
  for (int slot = 1; slot <= 10; ++slot) tables += fanTables(slot, 45, slot, 2, 5);
  const struct {
    const char* what;
    int index, bits;
    std::string entry;
    const char* mode;  // empty: no property
  } cases[] = {
      {"slot 2, bit 2 set", 2, 0x04, "enabled='1' byteOffset='0x3'", "Low Speed"},
      {"the same byte in decimal", 2, 0x04, "enabled='1' byteOffset='3'", "Low Speed"},
      {"slot 1, bit 1 clear", 1, 0x04, "enabled='1' byteOffset='3'", "High Speed"},
      {"slot 9: beyond the byte", 9, 0xFF, "enabled='1' byteOffset='3'", "High Speed"},
      {"switched off", 2, 0x04, "enabled='0' byteOffset='3'", ""},
      {"an unknown byte drops the property only", 2, 0x04, "enabled='1' byteOffset='4'", ""},
  };
  for (const auto& c : cases) {
    sysconf("<APPARATUS name='FanPerformanceModeVerification' " + c.entry + "/>");
    // The machine offers byte 3 alone. An entry that asks for byte 4 finds nothing to read, and
    // the mode must then be left out while the other properties remain.
    sysmantest::Machine server(machine(tables, formatString("<ioBits kind='bits' index='3' value='%d'/>", c.bits)));
    FanSlotDevice device("fanSlot", c.index);
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getAttribute("caption"), "Fan Slot " + std::to_string(c.index + 1)) << c.what;
    EXPECT_EQ(element.getAttribute("description"), "Fan Slot");
    EXPECT_EQ(element.getValue("property[@name='Fan Speed']/@value"), "45 % of max") << element.toString();
    EXPECT_EQ(element.getValue("property[@name='Zone']/@value"), "I/O board");
    EXPECT_EQ(element.getValue("property[@name='Is Redundant']/@value"), "Yes");
    EXPECT_EQ(element.getValue("property[@name='Physically Failed']/@value"), "No");
    EXPECT_EQ(element.selectNode("property", "@name='Present'"), nullptr) << "outside the factory";
    // getValue gives an empty text for a path that is not there, so "" in the table stands for no
    // property.
    EXPECT_EQ(element.getValue("property[@name='Fan Performance Mode']/@value"), c.mode) << c.what;
    std::vector<std::string> tests;
    for (const XmlObject* test : element.selectNodes("test")) tests.push_back(test->getAttribute("name", ""));
    EXPECT_EQ(tests, (std::vector<std::string>{"FanStatusTest", "FanDetectTest"}));
  }
  // The catalog's prototype lists both tests and reads nothing.
  FanSlotDevice prototype("fanSlot", -1);
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_TRUE(catalog.selectNodes("property").empty());
  // The count makes sure no further test is listed; the next line fixes which one comes first.
  EXPECT_EQ(catalog.selectNodes("test").size(), 2u);
  EXPECT_EQ(catalog.getValue("test/@name"), "FanStatusTest");
}

// The status test wants the fan present and not failed. The detect test looks at presence only, so
// a failed fan passes it, and it forgives an absent fan if the slot is redundant and the first
// slot works. State 4 with a first slot of 5 passes detection; with 7, a failed partner, it does
// not.
TEST_F(Cooling, TheFanTestsJudgePresenceFailureAndTheRedundantPartner) {
  const struct {
    const char* what;
    int state, firstState, index;
    const char* status;
    const char* detect;
  } cases[] = {
      {"present and working", 5, 5, 1, "passed", "passed"},
      {"present and failed", 7, 5, 1, "Fan problem exists ||", "passed"},
      {"absent, not redundant", 0, 5, 1, "Fan missing ||", "Fan missing ||"},
      {"absent, redundant, the first slot working", 4, 5, 1, "Fan missing ||", "passed"},
      {"absent, redundant, the first slot failed", 4, 7, 1, "Fan missing ||", "Fan missing ||"},
      {"no such slot", 5, 5, 6, "Fan missing ||", "Fan missing ||"},
  };
  for (const auto& c : cases) {
    // The slot under test is the second one, index 1; the first slot is its partner. Index 6 lies
    // beyond the two slots and is treated as a missing fan by both tests.
    sysmantest::Machine server(machine("<table code='351' bytes='02 00 00 02'/>" + fanTables(1, 40, 1, 1, c.firstState) +
                                       fanTables(2, 40, 2, 1, c.state)));
    FanSlotDevice device("fanSlot", c.index);
    FanStatusTest status(&device);
    FanDetectTest detect(&device);
    EXPECT_EQ(sysmantest::outcomeOf(status), c.status) << c.what;
    EXPECT_EQ(sysmantest::outcomeOf(detect), c.detect) << c.what;
  }
  // State 1 is present without the redundant bit, the counterpart of the redundant slots in the
  // test above, and in the factory the presence is reported as a property.
  sysmantest::Machine server(machine("<table code='351' bytes='01 00 00 01'/>" + fanTables(1, 40, 1, 1, 1)));
  factory();
  FanSlotDevice device("fanSlot", 0);
  const XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getValue("property[@name='Present']/@value"), "Yes");
  EXPECT_EQ(element.getValue("property[@name='Is Redundant']/@value"), "No");
}

// The reading is passed to the constructor, so no simulated server is needed. 3200 means present
// and gives the speed, 1 means present with no speed to show, and 940 and 0 count as absent, so a
// low speed alone does not prove a fan.
TEST(IpmiFanSlot, TheReadingGivesPresenceAndSpeed) {
  const struct {
    int reading;
    std::vector<std::string> properties;
  } cases[] = {{3200, {"present=Yes", "fanspeed=3200 rpm"}}, {1, {"present=Yes"}}, {940, {"present=No"}}, {0, {"present=No"}}};
  for (const auto& c : cases) {
    IpmiFanSlotDevice device("fanSlot", 2, c.reading);
    device.SetCaption("Fan 2");
    XmlObject element("<device/>");
    device.DoID(element, false);
    std::vector<std::string> properties;
    for (const XmlObject* p : element.selectNodes("property"))
      properties.push_back(p->getAttribute("name", "") + "=" + p->getAttribute("value", ""));
    EXPECT_EQ(properties, c.properties) << c.reading;
    EXPECT_EQ(element.getAttribute("caption"), "Fan 2");
    // This kind of slot is for information only: identification adds no tests to it, unlike
    // FanSlotDevice with its two.
    EXPECT_TRUE(element.selectNodes("test").empty());
  }
}

}  // namespace
