/*
 * Drives the sensor walk against machines described in small XML fragments and checks the summary
 * attributes, the debug log, the requests sent and the files written. The fixture's walk() does
 * the common sequence: install a description, build a new IpmiSensorInfo, walk with debug output
 * captured. Tests that need the object afterwards, or that call its single-sensor functions, do
 * these steps themselves, and in each of them the install comes before the walker it is meant for.
 * One test needs no installed machine, because its subclass answers SendRequestIpmi itself. The
 * last test compares the walk with the hardware-summary library on the default machine.
 */
#include "vm/ipmi/ipmisensorinfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "vm/ipmi/bmctestsupport.h"

namespace {

// A namespace-scope initializer, so the variable is set before the first test runs; the comma
// operator supplies the value true. With 0.001 a pause of 200 ms before a new reservation shrinks
// to 0.2 ms. The last argument 0 keeps a value that is already in the environment, so a run can
// choose its own scale.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.001", 0), true);

using bmctest::BmcMachine;
using bmctest::CountingDevice;

// Adds the one-call walk to the machine fixture. A test that needs its own IpmiSensorInfo, a
// counting device or a second machine calls install() directly instead.
class SensorInfo : public BmcMachine {
 protected:
  // Returns the summary by value, so it outlives the walker that made it. An exception from the
  // walk is not caught here, which is why the test for an empty repository does not use this
  // helper.
  XmlObject walk(const std::string& bmcAttributes, const std::string& records, std::string* log = nullptr) {
    // The blank after imb='yes' keeps the caller's attributes apart from it, and an empty string
    // adds nothing.
    install("imb='yes' " + bmcAttributes, records);
    IpmiSensorInfo info;
    XmlObject summary;
    // The walk runs inside debugOf whether or not the caller wants the log, so the debug-only
    // work, such as writing the dump file, happens on each call. debugOf returns the text, so the
    // summary has to leave the lambda by reference.
    const std::string text = debugOf([&] { summary = info.GetSensorInfo(); });
    if (log) *log = text;
    return summary;
  }
};

// The record fields, the conversion and the name tables, each case one sensor of its own.
TEST_F(SensorInfo, RecordsConvertAndNameTheirSensors) {
  // One sensor's attributes and the summary attributes to check. Attributes of the summary that
  // are not listed are not compared, so a case names just what it is about.
  struct Case {
    const char* sensor;
    std::map<std::string, std::string> expected;
  };
  // The reading is (M * raw + B * 10^bExp) * 10^rExp, then the linearization; without m the factor
  // is 1. So raw 3 with m=-2, b=5, bExp=1 gives -6 + 50 = 44, and m=300 with rExp=-2 gives 900 /
  // 100 = 9. Linearization 8 squares (3 to 9), 10 takes the square root (16 to 4), 7 the
  // reciprocal (4 to 0.25) and 11 the cube root (8 to 2). Limits are raw bytes too and take the
  // same path: lowerCritical 10 with m=100 reads 1000.00.
  const Case cases[] = {
      {"number='1' type='1' raw='0x64'", {{"reading", "100.00"}, {"baseunitcode", "1"}, {"baseunit", "degrees C"}}},
      {"number='1' type='1' raw='0x64' rExp='-1'", {{"reading", "10.00"}}},
      {"number='1' type='2' raw='0xF6' format='twos'", {{"reading", "-10.00"}, {"baseunit", "Volts"}}},
      // Ones' complement: F6h is -9.
      {"number='1' type='2' raw='0xF6' format='ones'", {{"reading", "-9.00"}}},
      {"number='1' type='2' raw='0x20' format='none'", {{"reading", "0.00"}}},
      // M and B are 10-bit two's complement, B scaled by its own exponent.
      {"number='1' type='3' raw='3' m='-2' b='5' bExp='1'", {{"reading", "44.00"}}},
      {"number='1' type='3' raw='3' m='300' rExp='-2'", {{"reading", "9.00"}}},
      {"number='1' type='3' raw='3' linear='8'", {{"reading", "9.00"}}},
      {"number='1' type='3' raw='16' linear='10'", {{"reading", "4.00"}}},
      {"number='1' type='3' raw='4' linear='7'", {{"reading", "0.25"}}},
      {"number='1' type='3' raw='8' linear='11'", {{"reading", "2.00"}}},
      // A linearization code past the table leaves the value as it is.
      {"number='1' type='3' raw='8' linear='0x70'", {{"reading", "8.00"}}},
      {"number='1' type='1' raw='50' upperCritical='90'", {{"upperlimit", "90.00"}, {"lowerlimit", "Unknown"}}},
      {"number='1' type='1' raw='50' lowerCritical='5' upperNonCritical='80'",
       {{"upperlimit", "Unknown"}, {"lowerlimit", "5.00"}}},
      {"number='1' type='4' raw='41' m='100' lowerCritical='10'",
       {{"reading", "4100.00"}, {"lowerlimit", "1000.00"}, {"baseunitcode", "18"}, {"baseunit", "RPM"}}},
      {"number='1' type='1' raw='1' unit='91'", {{"baseunitcode", "Unknown"}, {"baseunit", "Unknown"}}},
      {"number='1' type='1' raw='1' rate='4' modifier='2'", {{"rate", "4"}, {"unitmodifier", "2"}}},
      {"number='7' type='41' raw='1' entityId='54' entityInstance='3' owner='0x22' lun='2'",
       {{"sensortypecode", "41"}, {"sensortype", "Battery"}, {"entityid", "54"}, {"entityname", "Unknown entity"},
        {"entityinstance", "3"}, {"sensorownerid", "34"}, {"sensorlun", "2"}, {"sensornumber", "7"}}},
      {"number='1' type='42' raw='1' entityId='53'",
       {{"sensortypecode", "Unknown"}, {"sensortype", "Unknown"}, {"entityname", "Real Time Clock (RTC)"}}},
      {"number='1' type='1' reading='Unknown'", {{"reading", "Unknown"}}},
      {"number='1' type='1' raw='1' name='CPU 1'", {{"value", "CPU 1"}}},
      {"number='1' type='1' raw='1' name='Processor 1 Die Temperature'", {{"value", "Processor 1 Die "}}},
      // A compact record: the state bits are the reading, and no unit or limits.
      {"number='1' type='8' analog='0' state='0x09' name='Power Supply 1'",
       {{"analogsensor", "no"}, {"reading", "9"}, {"sensortype", "Power Supply"}, {"value", "Power Supply 1"},
        {"baseunit", "absent"}, {"lowerlimit", "absent"}}},
      {"number='1' type='8' analog='0' reading='Unknown'", {{"reading", "Unknown"}}},
  };
  // Codes are tested on both sides of a table's end: sensor type 41 has a name and 42 has none,
  // entity 53 has a name and 54 has none. The long name is cut after 16 characters, which leaves
  // the trailing blank of "Processor 1 Die ".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensor);
    // Record id 7 differs from the sensor's place in the walk, so the checks below can tell the
    // element's name, which counts from 1, from the record id, which is copied from the record.
    XmlObject summary = walk("", std::string("<sensor recordId='7' ") + c.sensor + "/>");
    ASSERT_EQ(summary.getAttribute("name"), "IpmiSensorSummary");
    ASSERT_EQ(summary.childCount(), 1u);
    const XmlObject& sensor = summary.getChildren()[0];
    EXPECT_EQ(sensor.getAttribute("name"), "IpmiSensor1");
    EXPECT_EQ(sensor.getAttribute("recordId"), "7");
    // The default "absent" tells a missing attribute from an empty one; the compact record's cases
    // rely on it to show that no unit or limit is written at all.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(sensor.getAttribute(name, "absent"), value) << name;
  }
}

// A record with a value that does not read is named: one whose reading does not read keeps its place
// with its reading unavailable, so the sensors after it are walked as before; any other value leaves it
// out.
TEST_F(SensorInfo, ARecordWithAValueThatDoesNotReadIsNamedAndOnlyItsReadingKeepsItsPlace) {
  struct Case {
    const char* record;   // the second of three
    const char* reading;  // its reading in the walk; null: it is left out
    const char* error;    // what the description error says after "machine.xml: bmc "; empty: none
  };
  // Values fail for their form (2q4, 0x1G) or for their range: raw is one byte, so 256 is too
  // large, and m is a 10-bit signed number, -512 to 511, so 600 is too. When a reading and another
  // value are both bad, the other value decides and the record is left out. The number in the
  // message is the record's place in the description, as number='zz' still gives "sensor 2".
  const Case cases[] = {
      {"<sensor number='2' type='1' reading='25' name='B'/>", "25.00", ""},
      {"<sensor number='2' type='1' reading='2q4' name='B'/>", "Unknown",
       "sensor 2 (\"B\"): its reading=\"2q4\" does not read; its reading is unavailable"},
      {"<sensor number='2' type='1' raw='0x1G'/>", "Unknown",
       "sensor 2: its raw=\"0x1G\" does not read; its reading is unavailable"},
      {"<sensor number='2' type='1' raw='256' name='B'/>", "Unknown",
       "sensor 2 (\"B\"): its raw=\"256\" does not read; its reading is unavailable"},
      {"<sensor number='2' type='8' analog='0' state='on' name='B'/>", "Unknown",
       "sensor 2 (\"B\"): its state=\"on\" does not read; its reading is unavailable"},
      {"<sensor number='zz' type='1' raw='1' name='B'/>", nullptr,
       "sensor 2 (\"B\"): its number=\"zz\" does not read; it is left out"},
      {"<sensor number='2' type='1' raw='1' m='600' upperCritical='9 0' name='B'/>", nullptr,
       "sensor 2 (\"B\"): its m=\"600\" and upperCritical=\"9 0\" do not read; it is left out"},
      {"<sensor number='2' type='one' reading='2q4' name='B'/>", nullptr,
       "sensor 2 (\"B\"): its type=\"one\" and reading=\"2q4\" do not read; it is left out"},
      {"<sdrRecord type='0x12' body='20 0G'/>", nullptr,
       "sdrRecord 2: its body=\"20 0G\" does not read; it is left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // The record under test stands between two good ones, so a fault that shifts or ends the walk
    // shows in the reading of A or C.
    const XmlObject summary = walk("", std::string("<sensor number='1' type='1' raw='20' name='A'/>") + c.record +
                                           "<sensor number='3' type='1' raw='30' name='C'/>");
    const auto bmc = platform::machineBmc();
    // A sensor with an unreadable reading still counts in the description; a dropped one does not.
    EXPECT_EQ(bmc->sensors.size(), c.reading ? 3u : 2u);
    std::vector<std::string> readings;
    for (const XmlObject& sensor : summary.getChildren()) readings.push_back(sensor.getAttribute("reading"));
    std::vector<std::string> expected{"20.00", "30.00"};
    // A kept record must appear between its neighbours, so "Unknown" is expected at index 1 and
    // not at the end.
    if (c.reading) expected.insert(expected.begin() + 1, c.reading);
    EXPECT_EQ(readings, expected);
    const std::string error = c.error;
    // Compares the whole list: two bad values in one record make one message, and a good record
    // makes none.
    EXPECT_EQ(bmc->descriptionErrors,
              error.empty() ? std::vector<std::string>{} : std::vector<std::string>{"machine.xml: bmc " + error});
  }
}

// The second record is not a sensor. It takes no element and no number, so the names run 1, 2, 3
// while the record ids stay 3, 9, 10.
TEST_F(SensorInfo, TheSummaryListsSensorRecordsInOrderWithTheirAttributesInOrder) {
  std::string log;
  const XmlObject summary = walk("",
                                 "<sensor recordId='3' number='5' type='1' raw='20' upperCritical='60' name='A'/>"
                                 "<sdrRecord recordId='4' type='0x12' body='20 00 00 00 00 00 00 00 00 00 00'/>"
                                 "<sensor recordId='9' number='6' type='4' raw='2' m='100' name='B'/>"
                                 "<sensor recordId='10' number='7' type='8' analog='0' name='C'/>",
                                 &log);
  ASSERT_EQ(summary.childCount(), 3u);
  const char* const names[] = {"IpmiSensor1", "IpmiSensor2", "IpmiSensor3"};
  const char* const records[] = {"3", "9", "10"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(summary.getChildren()[k].getAttribute("name"), names[k]);
    EXPECT_EQ(summary.getChildren()[k].getAttribute("recordId"), records[k]);
  }
  std::string order;
  // Joins the attribute names in stored order, so an attribute that is added, dropped, renamed or
  // moved fails the comparison.
  for (const XmlAttribute& a : summary.getChildren()[0].attributeList()) order += a.getName() + " ";
  EXPECT_EQ(order,
            "name analogsensor recordId ReservationId value reading lowerlimit upperlimit baseunitcode baseunit "
            "unitmodifier rate sensortypecode sensortype sensorlun sensorownerid sensornumber entityinstance "
            "entityid entityname ");
  // The log prints the type in decimal: 0x12 is 18.
  EXPECT_NE(log.find("Skipping sensor of type = 18 and record id = 4\n"), std::string::npos);
  EXPECT_NE(log.find("Detected 1 IPMI System Fan sensors \n"), std::string::npos);
  // Four records and three sensors: the counter ends at 4, so no warning.
  EXPECT_EQ(log.find("Warning: ipmisdritr"), std::string::npos);
  // Shows that the predicate form used to look up sensors by type works on the walk's elements; B
  // is the one sensor of type 4.
  EXPECT_NE(summary.selectNode("property", "@sensortypecode='4'"), nullptr);
}

TEST_F(SensorInfo, ACountThatDiffersFromTheSensorsReadIsWarnedAbout) {
  std::string four;
  for (int k = 1; k <= 4; ++k) four += formatString("<sensor number='%d' type='1' raw='1'/>", k);
  std::string log;
  EXPECT_EQ(walk("", four, &log).childCount(), 4u);
  EXPECT_NE(log.find("Warning: ipmisdritr->totalrecord = 4 and actual count = 5\n"), std::string::npos);
}

// Runs the same record through the three kinds of SDR support and checks both the result and the
// command set used to get it.
TEST_F(SensorInfo, TheDeviceIdSaysWhichRecordsToWalk) {
  const std::string records = "<sensor number='1' type='1' raw='25' name='T'/>";
  struct Case {
    const char* attributes;
    bool named;
    bool deviceMode;
  };
  const Case cases[] = {
      {"sdr='repository'", true, false},
      {"sdr='device'", true, true},
      {"sdr='none'", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    install(std::string("imb='yes' ") + c.attributes, records);
    // Records the requests that pass through the device, so it has to exist before the walker
    // sends its first one.
    CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
    IpmiSensorInfo info;
    const XmlObject summary = info.GetSensorInfo();
    // Without SDR support the summary is an empty element, whose missing name reads as "".
    EXPECT_EQ(summary.getAttribute("name"), c.named ? "IpmiSensorSummary" : "");
    EXPECT_EQ(summary.childCount(), c.named ? 1u : 0u);
    EXPECT_EQ(info.isDeviceSdrMode(), c.deviceMode);
    // Every record read goes to the request set of the mode: Get SDR (0Ah 23h) or Get Device SDR (04h 21h).
    int storageReads = 0, deviceReads = 0;
    // In a recorded request byte 5 is the command and byte 6 the network function. Both are
    // compared, as a command code has a meaning only within its network function. Each comparison
    // adds 0 or 1.
    for (const auto& r : imb.requests()) {
      storageReads += r[6] == bmc::netFnStorage && r[5] == bmc::cmdGetSdr;
      deviceReads += r[6] == bmc::netFnSensor && r[5] == bmc::cmdGetDeviceSdr;
    }
    // Together with the next check this makes the modes exclusive: a repository walk sends no Get
    // Device SDR, a device walk sends no Get SDR, and a controller without SDRs gets neither.
    EXPECT_EQ(storageReads > 0, c.named && !c.deviceMode);
    EXPECT_EQ(deviceReads > 0, c.deviceMode);
  }
  // No controller at all: no summary, no error.
  install("", records);
  // A new walker for the newly installed machine, which has no imb attribute; the ones in the loop
  // belonged to the earlier machines.
  IpmiSensorInfo info;
  EXPECT_TRUE(info.GetSensorInfo().isEmpty());
}

TEST_F(SensorInfo, SdrSupportWithoutRecordsIsARomProblem) {
  // The description does hold a sensor, but sdrCount makes the controller report zero records, and
  // that count is what raises the error, in repository and in device mode.
  for (const char* attributes : {"sdrCount='0'", "sdr='device' sdrCount='0'"}) {
    SCOPED_TRACE(attributes);
    install(std::string("imb='yes' ") + attributes, "<sensor number='1' type='1' raw='1'/>");
    IpmiSensorInfo info;
    try {
      info.GetSensorInfo();
      // Reached when the walk returns normally. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Possible ROM problem: IPMI SDR support detected but no SDR records found");
    }
  }
}

// Damaged repositories end, with what could be read.
TEST_F(SensorInfo, DamagedRepositoriesEndWithWhatWasRead) {
  // Three records with names of different lengths, so the expected values show which records were
  // read and whether a name was cut.
  const std::string three = "<sensor number='1' type='1' raw='1' name='One'/>"
                            "<sensor number='2' type='1' raw='2' name='Two'/>"
                            "<sensor number='3' type='1' raw='3' name='Three'/>";
  struct Case {
    const char* name;
    std::string attributes;
    std::string records;
    std::vector<std::string> values;
  };
  // A record header is 5 bytes: sdrMaxRead='5' just lets it through and the bodies come in pieces,
  // while 4 is too small and nothing can be read. Two cancelled reservations are retried; endless
  // cancelling gives up with an empty list instead of hanging. With one byte missing at the end,
  // "Two" loses its last letter and reads "Tw", and the record after it is still found. A record
  // with no body is passed over.
  const Case cases[] = {
      {"a chain that loops", "sdrLoop='yes'", three, {"One", "Two", "Three"}},
      {"a reservation cancelled twice", "reserveCancels='2'", three, {"One", "Two", "Three"}},
      {"a reservation cancelled for ever", "reserveCancels='always'", three, {}},
      {"small transfers", "sdrMaxRead='5'", three, {"One", "Two", "Three"}},
      {"too small for a header", "sdrMaxRead='4'", three, {}},
      {"a record shorter than its length",
       "",
       "<sensor number='1' type='1' raw='1' name='One'/><sensor number='2' type='1' raw='2' name='Two' missing='1'/>"
       "<sensor number='3' type='1' raw='3' name='Three'/>",
       {"One", "Tw", "Three"}},
      {"a record with only its header", "", "<sensor number='1' type='1' raw='1' name='One' missing='255'/>" + three,
       {"One", "Two", "Three"}},
      {"short replies to record reads",
       "",
       three + "<fault netFn='0x0A' command='0x23' length='4' replies='1'/>",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XmlObject summary = walk(c.attributes, c.records);
    std::vector<std::string> values;
    for (const XmlObject& sensor : summary.getChildren()) values.push_back(sensor.getAttribute("value"));
    EXPECT_EQ(values, c.values);
  }
}

// A full record that ends before its exponents, damaged or cut by short Get SDR answers, converts
// nothing: its reading and limits are unknown, in the walk and in the hardware summary alike, not the 0
// that the missing factors would make of 38 degrees.
TEST_F(SensorInfo, AFullRecordCutBeforeItsFactorsHasNoReadingOrLimits) {
  // 46 bytes (43 and "CPU"); 25 missing leave 21, past the unit but short of the exponents.
  const struct {
    // Damage shortens the record itself, fault shortens the controller's answers; both must lead
    // to the same unknown values. An answer of 26 bytes still holds the next record id (2) and the
    // header (5), so the record is found, but at most 24 bytes of its body arrive.
    const char* what;
    const char* damage;
    const char* fault;
    const char* reading;
    const char* upper;
  } cases[] = {
      {"the whole record", "", "", "38.00", "82.00"},
      {"a damaged record", "missing='25'", "", "Unknown", "Unknown"},
      {"short record reads", "", "<fault netFn='0x0A' command='0x23' length='26'/>", "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string records = std::string("<sensor number='1' type='1' raw='38' upperCritical='82' "
                                            "lowerCritical='5' name='CPU' ") +
                                c.damage + "/>" + c.fault;
    const XmlObject walked = walk("", records);
    ASSERT_EQ(walked.childCount(), 1u);
    const XmlObject& sensor = walked.getChildren()[0];
    EXPECT_EQ(sensor.getAttribute("reading"), c.reading);
    EXPECT_EQ(sensor.getAttribute("upperlimit"), c.upper);
    // The limits need the same factors as the reading, so they become unknown together with it,
    // though the controller may still report the thresholds.
    EXPECT_EQ(sensor.getAttribute("lowerlimit"), std::string(c.reading) == "Unknown" ? "Unknown" : "5.00");
    // The unit code lies before the cut, so the unit is still named when the numbers are not.
    EXPECT_EQ(sensor.getAttribute("baseunit"), "degrees C");
    if (*c.fault) continue;  // the summary reads the description, not the controller's answers
    // The library reads the machine that walk() has just installed, so this has to follow the walk
    // of the same case.
    bmctest::SummaryLibraryOf library(machine_.path);
    const XmlObject summary(dvmGetIPMISummary());
    ASSERT_EQ(summary.childCount(), 1u);
    EXPECT_EQ(summary.getChildren()[0].getAttribute("reading"), c.reading);
    EXPECT_EQ(summary.getChildren()[0].getAttribute("upperlimit"), c.upper);
  }
}

// A controller whose answers the test writes: every record body read answers CAh.
class CannotReturnBytes : public IpmiSensorInfo {
 public:
  // Plays a repository of two records, 0 and 1, with readable headers and unreadable bodies. It
  // returns true each time: the requests are delivered, and refusals are told by the completion
  // code alone.
  bool SendRequestIpmi(const IpmiRequest& request, IpmiReply& reply) override {
    // Starts from an empty reply, so no data or completion code of an earlier answer is left in
    // the caller's object.
    reply = IpmiReply();
    auto data = [&](std::initializer_list<std::uint8_t> bytes) {
      std::copy(bytes.begin(), bytes.end(), reply.data);
      reply.dataLength = static_cast<std::int32_t>(bytes.size());
    };
    // The answer to the device id request offers an SDR repository, which leads the walk to the
    // storage commands below. The repository info then counts two records, low byte first.
    if (request.netFn == bmc::netFnApp) data({0x20, 0x81, 1, 0, 2, 0x0F, 0, 0, 0, 0, 0});
    else if (request.command == bmc::cmdGetSdrRepositoryInfo) data({0x51, 2, 0});
    else if (request.command == bmc::cmdReserveSdrRepository) data({1, 0});
    else if (request.command == bmc::cmdGetSdr && request.data[4] == 0) {
      // data[4] is the offset within the record, so offset 0 is the header read. The answer starts
      // with the next record id: record 0 points to 1, and record 1 to FFFFh, which ends the
      // chain. The header follows: the record id, version 51h, type 1 (a full sensor record) and a
      // body length of 48.
      const std::uint8_t id = request.data[2];
      data({static_cast<std::uint8_t>(id == 0 ? 1 : 0xFF), static_cast<std::uint8_t>(id == 0 ? 0 : 0xFF), id, 0,
            0x51, 1, 48});
    } else if (request.command == bmc::cmdGetSdr) {
      // Notes the byte count asked before refusing it, which gives the test the exact series of
      // attempts.
      counts.push_back(request.data[5]);
      reply.completionCode = bmc::ccCannotReturnBytes;
    } else {
      reply.completionCode = bmc::ccInvalidCommand;
    }
    return true;
  }
  // The byte counts of the body reads, in the order they came, for both records.
  std::vector<int> counts;
};

TEST_F(SensorInfo, APartSizeThatKeepsShrinkingStopsAtOneByteAndTheRecordIsSkipped) {
  CannotReturnBytes info;
  std::string log = debugOf([&] { EXPECT_EQ(info.GetSensorInfo().childCount(), 0u); });
  // 48 bytes asked, then the part size 126, 62, 30, 14, 6, 2 and 1 for each of the two records.
  const std::vector<int> oneRecord = {48, 48, 48, 30, 14, 6, 2, 1};
  // A request asks for the smaller of the part size and the bytes still to read, so part sizes 126
  // and 62 still ask for 48, and 30 is the first that shows. The series appears twice because the
  // second record starts again at 48: the shrunken size is not carried over.
  std::vector<int> both = oneRecord;
  both.insert(both.end(), oneRecord.begin(), oneRecord.end());
  EXPECT_EQ(info.counts, both);
  EXPECT_EQ(occurrences(log, "Skipping sensor: not even one byte at a time"), 2u);
}

TEST_F(SensorInfo, OneSensorIsReadByItsRecordId) {
  // An empty directory becomes the current one, so a file written there by mistake is noticed. It
  // is declared before `here`, so it is still there when `here` is destroyed.
  testsupport::TempDir dir("sensorbyrecord");
  bmctest::CurrentDirectory here(dir.path);
  install("imb='yes'", "<sensor recordId='4' number='1' type='1' raw='30' name='A'/>"
                       "<sdrRecord recordId='5' type='0x12' body='20 00'/>"
                       "<sensor recordId='6' number='2' type='8' analog='0' state='2' name='B'/>");
  IpmiSensorInfo info;
  // The file test1.xml is checked right after this call, because the reading of record 6 below
  // writes its own element there.
  EXPECT_EQ(info.GetSensorReadingByRecordId(4), "30.00");
  // The element goes to the write directory, never to the current one.
  EXPECT_EQ(XmlObject(testsupport::readTextFile(writeDir_.file("test1.xml"))).getAttribute("value"), "A");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  EXPECT_EQ(info.GetSensorReadingByRecordId(6), "2");
  // A record that is no sensor and an id that does not exist give the same empty text, which
  // differs from the "Unknown" of a sensor without a reading.
  EXPECT_EQ(info.GetSensorReadingByRecordId(5), "");
  EXPECT_EQ(info.GetSensorReadingByRecordId(99), "");
}

TEST_F(SensorInfo, DebugOutputAlsoWritesTheDumpToTheWriteDirectory) {
  testsupport::TempDir dir("sensordump");
  bmctest::CurrentDirectory here(dir.path);
  // The result is not needed: walk() captures debug output in any case, and that is what makes the
  // dump appear.
  walk("", "<sensor number='1' type='1' raw='30' name='A'/>");
  const XmlObject dump(testsupport::readTextFile(writeDir_.file("ipmisensordump.xml")));
  EXPECT_EQ(dump.getAttribute("name"), "IpmiSensorSummary");
  EXPECT_EQ(dump.childCount(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The first full record of the number, past records of other kinds and of other sensors.
TEST_F(SensorInfo, ASensorsFullRecordIsFoundByItsNumber) {
  // Four records could be taken for sensor 2. The first is compact, and the second is of another
  // type although its third byte, where a sensor record keeps its number, is 2. Of the two full
  // records the first in the chain, C, must win.
  install("imb='yes'", "<sensor recordId='1' number='2' type='8' analog='0' name='B'/>"
                       "<sdrRecord recordId='2' type='0x12' body='20 00 02'/>"
                       "<sensor recordId='3' number='1' type='1' raw='30' name='A'/>"
                       "<sensor recordId='4' number='2' type='1' raw='30' m='-1' name='C'/>"
                       "<sensor recordId='5' number='2' type='1' raw='30' name='D'/>");
  IpmiSensorInfo info;
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(info.GetFullSensorRecord(2, body));
  EXPECT_EQ(ipmisensor::IdString(body, bmc::sdr::fullIdAt), "C");
  // The factor -1 is C's alone: raw 30 gives -30 here, and D's body would give 30. So the body,
  // and not just the name, is shown to be C's.
  EXPECT_EQ(ipmisensor::ConvertReading(body.data(), body.size(), 30), -30);
  EXPECT_FALSE(info.GetFullSensorRecord(7, body));
  install("imb='yes' sdr='none'", "<sensor recordId='4' number='2' type='1' raw='30' name='C'/>");
  IpmiSensorInfo withoutRecords;
  // Without SDR support the lookup reports false and does not throw.
  EXPECT_FALSE(withoutRecords.GetFullSensorRecord(2, body));
}

// The hardware-summary library's summary and the walk of the records read the same readings.
TEST_F(SensorInfo, TheDefaultMachinesSummaryAndWalkAgree) {
  // Two ways to the same numbers: the library reads the machine's description, while the walk
  // reads the records, readings and thresholds from the simulated controller.
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  bmctest::SummaryLibraryOf library(machine);
  const XmlObject summary(dvmGetIPMISummary());
  installFrom(machine);
  IpmiSensorInfo info;
  const XmlObject walked = info.GetSensorInfo();
  ASSERT_EQ(walked.childCount(), summary.childCount());
  // Eight temperatures, six fans, two supplies and the power meter.
  ASSERT_EQ(walked.childCount(), 17u);
  // Both lists are indexed by the same k, so the order has to agree too; the size checks above are
  // assertions because a shorter list would be read past its end.
  for (std::size_t k = 0; k < walked.childCount(); ++k) {
    const XmlObject& a = summary.getChildren()[k];
    const XmlObject& b = walked.getChildren()[k];
    SCOPED_TRACE(a.getAttribute("value"));
    // Units are not compared, as the library's summary names none.
    for (const char* name : {"recordId", "sensornumber", "sensortypecode", "entityid", "entityinstance", "reading",
                             "lowerlimit", "upperlimit", "value"})
      EXPECT_EQ(a.getAttribute(name), b.getAttribute(name)) << name;
  }
  // The health driver's eight temperatures come first, in its order; the fans read in RPM.
  EXPECT_EQ(walked.selectNodes("property", "@sensortypecode='1'").size(), 8u);
  EXPECT_EQ(walked.selectNode("property", "@value='Fan 1'")->getAttribute("reading"), "4100.00");
  // One record for each of the health driver's six fans.
  EXPECT_EQ(info.getFanCount(), 6);
}

}  // namespace
