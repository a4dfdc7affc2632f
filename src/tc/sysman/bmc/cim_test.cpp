// The CIM devices of the management controller against the simulated controller: the event log's
// properties from Get SEL Info, the sensors' identity texts and the tests each attaches, and the
// status tests on raw readings and the fans' spread.
#include <gtest/gtest.h>

#include <fstream>
#include "platform/sysman/machine_health.h"
#include "vm/hardware/machinehardware.h"

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "debugcapture.h"
#include "slowclock.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "tc/sysman/bmc/statustests.h"
#include "vm/ipmi/selxmlinterface.h"

namespace {

using bmcdevicetest::Bmc;

// Returns the children's name attributes in document order, so comparing the result with a list
// checks order and completeness as well as presence. No matching child gives an empty list.
std::vector<std::string> names(const XmlObject& element, const char* child) {
  std::vector<std::string> found;
  for (const XmlObject* node : element.selectNodes(child)) found.push_back(node->getAttribute("name"));
  return found;
}

std::string property(const XmlObject& element, const std::string& name) {
  return element.getValue("property[@name='" + name + "']/@value", "<none>");
}

TEST_F(Bmc, TheEventLogTellsItsSizeAndItsLastChange) {
  // The erase's 30 s deadline on this program's fast clock is a fraction of a second: on a slower one.
  if (!testsupport::runsOnClock("0.1", "Bmc.TheEventLogTellsItsSizeAndItsLastChange")) return;
  const std::string unknown = "Unknown";
  // `sel` is pasted in as attributes of the simulated log and `faults` as elements after it. An
  // empty `properties` list means that Get SEL Info gave no usable answer; `time` and `kind` are
  // then not looked at.
  struct Case {
    const char* what;
    std::string sel, faults;
    std::vector<std::string> properties;
    std::string time, kind;
  };
  // Both lists stand in the order in which GetSelInfo adds the properties, since names() compares
  // by position. The shorter one is for a controller that gives no allocation info: the two sizes
  // drop out, the rest stays.
  const std::vector<std::string> all = {"CurrentRecord", "RecordSize", "MaxRecord", "TimeLastChange", "LastChange"};
  const std::vector<std::string> three = {"CurrentRecord", "TimeLastChange", "LastChange"};
  // The stamps cover each branch of GetSelInfo: 5000 before 6000 is a deletion, equal stamps count
  // as an addition, and one missing stamp is enough for "Unknown" even when the other is a real
  // time. In the last case a length of 13 falls short of the 14 that GetSelInfo demands.
  const Case cases[] = {
      {"erased after the addition", "added='5000' erased='6000'", "", all, formatDateTime(6000), "Deletion"},
      {"equal stamps", "added='6000' erased='6000'", "", all, formatDateTime(6000), "Addition"},
      {"added later", "added='7000' erased='6000'", "", all, formatDateTime(7000), "Addition"},
      {"never added", "added='4294967295' erased='6000'", "", all, unknown, unknown},
      {"never erased", "added='5000'", "", all, unknown, unknown},
      {"both zero", "added='0' erased='0'", "", all, unknown, unknown},
      {"no allocation info", "added='5000' erased='6000' support='2'", "", three, formatDateTime(6000), "Deletion"},
      {"allocation info refused", "added='5000' erased='6000'", "<fault netFn='0x0A' command='0x41' code='0xC1'/>",
       three, formatDateTime(6000), "Deletion"},
      {"an error reply", "added='5000' erased='6000'", "<fault netFn='0x0A' command='0x40' code='0xCC'/>", {}, "", ""},
      {"a reply cut short", "added='5000' erased='6000'", "<fault netFn='0x0A' command='0x40' length='13'/>", {}, "",
       ""},
  };
  // The three records are written once and each case names the same file, which is why
  // CurrentRecord is "3" throughout, whatever the stamps say.
  writeSel({bmctest::selRecord(1, 0x07, 1, 0x6F, 0x00), bmctest::selRecord(2, 0x01, 2, 0x01, 0x50),
            bmctest::selRecord(3, 0x04, 3, 0x01, 0x52)});
  for (const Case& c : cases) {
    install("imb='yes'", "<sel file='sel.bin' " + c.sel + "/>" + c.faults, false);
    resetMachineState();
    // A new log object for each case, because the sizes are members of the log: the case whose
    // allocation request is refused has to start without the 16 and 1024 of an earlier case.
    CIM_RecordLog log("IpmiSel");
    const XmlObject element(log.Discover(false));
    EXPECT_EQ(names(element, "property"), c.properties) << c.what << element.toString();
    EXPECT_EQ(names(element, "test"), std::vector<std::string>{"SelVerifyTest"}) << c.what;
    // The verify test was expected above even without an answer from the controller, but there are
    // no values left to compare.
    if (c.properties.empty()) continue;
    EXPECT_EQ(property(element, "CurrentRecord"), "3") << c.what;
    EXPECT_EQ(property(element, "TimeLastChange"), c.time) << c.what;
    EXPECT_EQ(property(element, "LastChange"), c.kind) << c.what;
    if (c.properties.size() == all.size()) {
      EXPECT_EQ(property(element, "RecordSize"), "16 Bytes");
      EXPECT_EQ(property(element, "MaxRecord"), "1024");
    }
  }
  // A clear that ends stamps the erase: the last change is now a deletion.
  install("imb='yes'", "<sel file='sel.bin' added='5000' erased='6000'/>", false);
  resetMachineState();
  bool clearedLog = false;
  // The debug output of the clear is kept only to explain a failure in the assertion that follows.
  const std::string clearing = testsupport::debugOutputOf([&] { clearedLog = ClearSelLog(); });
  ASSERT_TRUE(clearedLog) << clearing;
  CIM_RecordLog log("IpmiSel");
  const XmlObject cleared(log.Discover(false));
  EXPECT_EQ(property(cleared, "CurrentRecord"), "0");
  EXPECT_EQ(property(cleared, "LastChange"), "Deletion");
  // Before the clear the last change was already a deletion, at 6000, so the kind alone would
  // prove nothing. Only a time other than 6000 shows that the clear set a new erase stamp.
  EXPECT_NE(property(cleared, "TimeLastChange"), formatDateTime(6000));
  CIM_RecordLog prototype("IpmiSel");
  const XmlObject catalog(prototype.Discover(true));
  EXPECT_TRUE(names(catalog, "property").empty()) << "the catalog asks nothing";
  EXPECT_EQ(names(catalog, "test"), std::vector<std::string>{"SelVerifyTest"});
}

// The defaults put 12.5 between 10 and 14, so all three texts parse and a sensor gets its status
// test unless a case spoils one of them. The numbers 21, 3, 4 and ABh return in the expected
// identity texts, and 1234h has two different bytes so that a lost or swapped one would show.
IpmiSensorRecord record(const std::string& name, const std::string& type, const std::string& reading = "12.5",
                        const std::string& lower = "10", const std::string& upper = "14") {
  IpmiSensorRecord r;
  r.name = name;
  r.type = type;
  r.entity = "System Board";
  r.unit = "Volts";
  r.reading = reading;
  r.lowerLimit = lower;
  r.upperLimit = upper;
  r.number = 21;
  r.second = 3;
  r.third = 4;
  r.code = 0xAB;
  r.instance = 2;
  r.identifier = 0x1234;
  return r;
}

TEST_F(Bmc, SensorsBuildTheirIdentityAndTheirProperties) {
  // Six characters more than the 64 the caption keeps of a type. The description takes the type
  // whole, and the numbers follow the cut text in the caption.
  const std::string longType(70, 'T');
  CIM_Sensor discrete("sensor", record("PS Status", longType, "3.9"));
  // Two elements for one sensor: identifying it again must take a new caption number, because the
  // number counts identifications and not sensors.
  XmlObject first("<device/>"), second("<device/>");
  discrete.DoID(first, false);
  discrete.DoID(second, false);
  EXPECT_EQ(discrete.GetCaptionText(), std::string(64, 'T') + "(21.3.4)");
  EXPECT_EQ(discrete.GetDescriptionText(), "PS Status(21.3.4): " + longType + " for System Board 2");
  EXPECT_EQ(discrete.GetSensorName(), "PS Status(21.3.4)");
  EXPECT_EQ(discrete.GetDeviceId(), "2.21.3.4.AB.99");
  EXPECT_EQ(names(first, "property"), (std::vector<std::string>{"Name", "Description", "Type", "Reading"}));
  // The reading 3.9 is cut to a whole number, not rounded to 4.
  EXPECT_EQ(property(first, "Reading"), "3");
  EXPECT_EQ(first.getAttribute("techDetail"), "1");
  // The counter is shared by the whole process, so the first number depends on what ran earlier.
  // The test therefore parses it and checks only that the second caption is one higher.
  const std::string caption = first.getAttribute("caption"), prefix = "IPMI Device - Discrete Sensor ";
  ASSERT_EQ(caption.rfind(prefix, 0), 0u) << caption;
  EXPECT_EQ(second.getAttribute("caption"), prefix + std::to_string(std::stoi(caption.substr(prefix.size())) + 1));
  CIM_Sensor unread("sensor", record("PS Status", "Power Supply", "Unknown"));
  XmlObject element("<device/>");
  unread.DoID(element, false);
  EXPECT_FALSE(unread.IsReadingValid());
  EXPECT_EQ(property(element, "Reading"), "Unknown");

  struct Case {
    IpmiSensorRecord record;
    std::vector<std::string> properties, tests;
  };
  const std::vector<std::string> full = {"Description", "Type", "Reading", "Lower Limit", "Upper Limit"};
  // One limit that does not parse, as in the third case, takes the status test away while the
  // property stays, and "fan" in lower case matches no type. A UID or LED name hides the reading
  // and limits, yet "UID Light" of type Voltage keeps its voltage test, since that choice goes by
  // type and valid values alone.
  const Case cases[] = {
      {record("VRM 1", "Voltage"), full, {"IPMIVoltageStatusTest"}},
      {record("Fan 3", "Fan"), full, {"IPMIFanSpeedStatusTest"}},
      {record("Fan 3", "Fan", "12.5", "Unknown"), full, {}},
      {record("Fan 3", "fan"), full, {}},
      {record("Inlet", "Temperature"), full, {"TemperatureCautionTest"}},
      {record("UID Light", "Voltage"), {"Description", "Type"}, {"IPMIVoltageStatusTest"}},
      {record("Health LED", "Other"), {"Description", "Type"}, {}},
  };
  for (const Case& c : cases) {
    CIM_NumericSensor sensor("analog", c.record);
    XmlObject e("<device/>");
    testsupport::debugOutputOf([&] { sensor.DoID(e, false); });
    EXPECT_EQ(names(e, "property"), c.properties) << c.record.name;
    EXPECT_EQ(names(e, "test"), c.tests) << c.record.name;
    EXPECT_EQ(e.getAttribute("caption"), "IPMI Device - " + c.record.name + "(21.3.4)");
    EXPECT_EQ(sensor.GetDeviceId(), "1.21.3.4.AB.99");
  }
  CIM_NumericSensor volts("analog", record("VRM 1", "Voltage"));
  XmlObject e("<device/>");
  volts.DoID(e, false);
  EXPECT_EQ(property(e, "Reading"), "12.50 Volts");
  EXPECT_EQ(property(e, "Upper Limit"), "14.00 Volts");

  // The catalog's prototype lists its status tests; the sensor number and identifier survive a restore.
  CIM_NumericSensor prototype("analogsensor");
  std::string log;
  XmlObject catalog;
  log = testsupport::debugOutputOf([&] { catalog = XmlObject(prototype.Discover(true)); });
  EXPECT_EQ(names(catalog, "test"), (std::vector<std::string>{"TemperatureCautionTest", "IPMIVoltageStatusTest",
                                                               "IPMIFanSpeedStatusTest"}));
  // Writes the sensor through an object pointer and reads it back as a new object. `back` starts
  // as null so that a read that yields nothing is caught by the assertion, and the unique_ptr
  // frees the restored sensor.
  optstream out;
  out.writeObjectPointer(&volts);
  iptstream in(out.buffer(), iptstream::memory);
  CIM_NumericSensor* back = nullptr;
  in.readObjectPointer(back);
  std::unique_ptr<CIM_NumericSensor> restored(back);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetSensorNumber(), 21);
  EXPECT_EQ(restored->GetIdentifier(), 0x1234);
  EXPECT_EQ(restored->GetSensorName(), "") << "the CIM texts wait for the next identification";
}

// A UID light's sensor offers the UID test where the health driver's record extension says it is an LED
// that IPMI switches, and only where no other UID device, no factory and a reachable IPMI say so too.
TEST_F(Bmc, AUidLightOffersItsTestWhereTheDriversExtensionNamesItsLed) {
  struct Case {
    const char* what;
    const char* extension;  // the record's 64 bytes from byte 40 on; empty for none
    bool factory, uidDevice;
    std::vector<std::string> tests;
  };
  // The four bytes of `extension` land behind 80 zero digits, that is at byte 40, and 40 more zero
  // digits fill the record: 80 + 8 + 40 = 128 digits for 64 bytes. FBh in the second case is the
  // complement of 04h, so all the other bits of that byte are set and still no test may appear.
  const Case cases[] = {
      {"the extension's LED bit", "00000400", false, false, {"IpmiUidTest"}},
      {"other status bits only", "0000FB00", false, false, {}},
      {"no extension for the record", "", false, false, {}},
      {"in the factory", "00000400", true, false, {}},
      {"the database lists a UID light", "00000400", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sensor's identifier 1234h reaches the driver as its low byte.
    const std::string extension =
        *c.extension ? "<sdrExtension recordId='0x34' bytes='" + std::string(80, '0') + c.extension +
                           std::string(128 - 88, '0') + "'/>"
                     : std::string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before installFrom and the driver description read it.
    std::ofstream(machine_.file("machine.xml"))
        << "<machine><healthDriver present='yes'>" << extension << "</healthDriver><bmc imb='yes'/></machine>";
    installFrom(machine_.path);
    platform::setHealthDriverDescription(vm::loadHealthDriverDescription(machine_.path));
    // The health driver is used on a known machine only.
    identity("0A4B");
    testsupport::writeTextFile(dir_.file("diagconfig.xml"), std::string("<diagConfig><vm healthDriver='1'/>") +
                                                                (c.factory ? "<factory/>" : "") + "</diagConfig>");
    // The resets stand between the writing of this case's configuration and the identification of
    // the sensor, so that no answer kept from the previous case decides this one.
    vm::detail::resetDiagConfigForTests();
    vm::detail::resetHealthAvailabilityForTests();
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='" + dvmGetMachineOrProductId() + "'>" +
                                   (c.uidDevice ? "<APPARATUS name='U' desc='UID Light'/>" : "") + "</SYSTEM></sysconf>");
    // With the type "Other" no status test can be attached, so whatever is listed comes from the
    // UID branch of DoID.
    CIM_NumericSensor light("analog", record("UID Light", "Other"));
    XmlObject element("<device/>");
    testsupport::debugOutputOf([&] { light.DoID(element, false); });
    EXPECT_EQ(names(element, "test"), c.tests);
  }
  // The driver description is set for the whole process. It goes back to the default machine
  // directory's, or later tests would run with that of the last case.
  platform::setHealthDriverDescription(vm::loadHealthDriverDescription(platform::machineDirectory()));
  vm::detail::resetHealthAvailabilityForTests();
}

TEST_F(Bmc, VoltageAndFanStatusTestsCompareTheRawReadingWithTheCriticalLimits) {
  struct Case {
    const char* what;
    std::string sensor, faults;
    bool passes;
  };
  // The limits themselves already fail: 100 < 120 < 140 passes, while 140 and 100 do not. A
  // reading or thresholds that cannot be fetched count as a failure too; the last length, 5, is
  // below the 6 bytes that IsReadingWithinThresholds needs to reach the upper critical value.
  const Case cases[] = {
      {"between", "raw='120' lowerCritical='100' upperCritical='140'", "", true},
      {"on the upper limit", "raw='140' lowerCritical='100' upperCritical='140'", "", false},
      {"on the lower limit", "raw='100' lowerCritical='100' upperCritical='140'", "", false},
      {"unreadable", "reading='Unknown' lowerCritical='100' upperCritical='140'", "", false},
      {"thresholds refused", "raw='120' lowerCritical='100' upperCritical='140'",
       "<fault netFn='0x04' command='0x27' code='0xCB'/>", false},
      {"thresholds cut short", "raw='120' lowerCritical='100' upperCritical='140'",
       "<fault netFn='0x04' command='0x27' length='5'/>", false},
  };
  for (const Case& c : cases) {
    install("imb='yes'", "<sensor number='21' type='2' " + c.sensor + " name='VRM 1'/>" + c.faults, false);
    // The record's own 12.5, 10 and 14 stay the same in each case and have no part in the outcome.
    // The verdict comes from the raw values asked of the controller by sensor number.
    CIM_NumericSensor sensor("analog", record("VRM 1", "Voltage"));
    IpmiVoltageStatusTest voltage(&sensor);
    // Both tests are built directly on the same voltage sensor, without DoID choosing one by type,
    // and must agree on the outcome and differ only in the error's caption.
    IpmiFanSpeedStatusTest fan(&sensor);
    EXPECT_EQ(sysmantest::outcomeOf(voltage), c.passes ? "passed" : "Voltage Status Test Error ||") << c.what;
    EXPECT_EQ(sysmantest::outcomeOf(fan), c.passes ? "passed" : "Fan Speed Status Test Error ||") << c.what;
  }
  // The controller set up by the last case knows only sensor 21.
  IpmiSensorRecord missing = record("VRM 9", "Voltage");
  missing.number = 99;
  CIM_NumericSensor other("analog", missing);
  IpmiVoltageStatusTest absent(&other);
  EXPECT_EQ(sysmantest::outcomeOf(absent), "Voltage Status Test Error ||") << "no sensor 99";
}

// Fan sensors: (raw reading as m 100 gives it, or a text such as Unknown; analog or not).
std::string fans(const std::vector<std::pair<std::string, bool>>& list) {
  std::string text;
  // Numbers count up from 40 so that each fan has its own. A raw value of "30" with m 100 stands
  // for 3000 RPM, and the analog attribute is written only to switch it off.
  int number = 40;
  for (const auto& [reading, analog] : list) {
    const std::string value = reading == "Unknown" ? "reading='Unknown'" : "raw='" + reading + "'";
    text += "<sensor number='" + std::to_string(number++) + "' type='4' m='100' " + value +
            (analog ? "" : " analog='0'") + " name='Fan'/>";
  }
  return text;
}

TEST_F(Bmc, TheCompositeFanTestBoundsTheAnalogFansSpeeds) {
  struct Case {
    const char* what;
    std::string sensors;
    std::string outcome;
  };
  const std::string spread = "Composite System Fans Speed Test Error ||", range = "Composite System Fans Out of Range ||";
  // Twenty is the highest count that passes. The list of twenty-one has a single analog fan, so
  // its failure shows that discrete fans count towards the number even though their speeds are
  // ignored.
  std::vector<std::pair<std::string, bool>> twenty(20, {"30", true}), twentyOne(21, {"30", false});
  twentyOne[0] = {"30", true};
  // Held in one byte, 260 would become 4, a count that passes; the range error expected here
  // proves that the count is not cut.
  std::vector<std::pair<std::string, bool>> many(260, {"30", true});
  // 3000 to 5000 still passes and one RPM more fails. The 5001 is made as 1 + 500 * 10, since
  // steps of m 100 cannot reach it. The zeros of the discrete fans would stretch the spread to
  // 4500 if they were compared, and the two fans at 2500 agree, so there the Unknown one causes
  // the error. Sensors without a fan and no sensors at all end in different errors.
  const Case cases[] = {
      {"3000, 4200 and 5000", fans({{"30", true}, {"42", true}, {"50", true}}), "passed"},
      {"3000 and 5001",
       fans({{"30", true}}) + "<sensor number='60' type='4' raw='1' b='500' bExp='1' name='Fan 5001'/>", spread},
      {"Unknown beside 2500", fans({{"25", true}, {"Unknown", true}, {"25", true}}), spread},
      {"discrete fans take no part", fans({{"0", false}, {"30", true}, {"0", false}, {"45", true}}), "passed"},
      {"only discrete fans", fans({{"0", false}, {"0", false}}), "passed"},
      {"twenty", fans(twenty), "passed"},
      {"twenty-one, one of them analog", fans(twentyOne), range},
      {"260 counted whole", fans(many), range},
      {"no fan", "<sensor number='8' type='1' reading='24' name='Ambient'/>", range},
      {"no sensor at all", "", "Failed to get fan sensor info ||"},
  };
  for (const Case& c : cases) {
    // A controller without SDRs gives an empty summary.
    install(c.sensors.empty() ? "imb='yes' sdr='none'" : "imb='yes'", c.sensors, false);
    CIM_CompositeSystemFanSensor composite("CompositeSystemFansSensor");
    IpmiCompositeSystemFanSpeedTest test(&composite);
    std::string outcome;
    const std::string log = testsupport::debugOutputOf([&] { outcome = sysmantest::outcomeOf(test); });
    EXPECT_EQ(outcome, c.outcome) << c.what << "\n" << log;
  }
  // A passing set again, this time for the log: the fans are numbered from 1 in the order found,
  // not by their sensor numbers 40 and 41, and the bounds are the lowest and highest speed.
  install("imb='yes'", fans({{"30", true}, {"42", true}}), false);
  CIM_CompositeSystemFanSensor composite("CompositeSystemFansSensor");
  IpmiCompositeSystemFanSpeedTest test(&composite);
  const std::string log = testsupport::debugOutputOf([&] { sysmantest::outcomeOf(test); });
  for (const char* line : {"Found 2 IPMI System Fan sensors\n", "System Fan 1 RPM is 3000\n", "System Fan 2 RPM is 4200\n",
                           "Low bound is 3000.00\n", "Hi  bound is 4200.00\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  // The composite sensor has no record behind it, so its caption and type are fixed texts and no
  // discrete number is taken.
  const XmlObject element(composite.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "IPMI Device");
  EXPECT_EQ(element.getAttribute("description"), "Analog Sensor");
  EXPECT_EQ(property(element, "Type"), "Fan");
  EXPECT_EQ(names(element, "test"), std::vector<std::string>{"IPMICompositeSystemFansSpeedTest"});
}

}  // namespace
