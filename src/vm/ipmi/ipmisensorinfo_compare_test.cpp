// The sensor walk against an independent reader of the same records: ipmi_sim serves a machine's sensor
// data records, raw readings and thresholds over LAN, ipmi-sensors reads them, and the walk of the same
// records on the simulated controller must show the same names, types, entities, units, readings and
// critical limits. For the default machine the differences written down in
// testdata/ipmi-sensors-differences.txt are allowed (a new difference fails, and so does a listed one
// that is gone); for the ten records of tests/e2e/fixtures/tensensors none is, and the hardware-summary
// library's summary must read them as the walk does.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ipmisensors.h"
#include "platform/sysman/bmc_layout.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/ipmisensorinfo.h"

namespace {

using ipmisensors::Record;

// A summary's attributes as the tool's fields: the walk's, or the library's (which names no unit).
Record ours(const XmlObject& sensor, bool withUnits) {
  const std::string analog = sensor.getAttribute("analogsensor");
  const bool full = analog == "yes" || analog == "1";
  auto field = [&](const char* name) { return full ? ipmisensors::limit(sensor.getAttribute(name)) : "absent"; };
  Record r;
  r["ID String"] = sensor.getAttribute("value");
  r["Sensor Type"] = sensor.getAttribute("sensortypecode");
  r["Sensor Number"] = sensor.getAttribute("sensornumber");
  r["Entity ID"] = sensor.getAttribute("entityid");
  r["Entity Instance"] = sensor.getAttribute("entityinstance");
  r["Sensor Reading"] = field("reading");
  r["Lower Critical Threshold"] = field("lowerlimit");
  r["Upper Critical Threshold"] = field("upperlimit");
  if (withUnits) {
    // The tool abbreviates the units it knows.
    static const std::map<std::string, std::string> abbreviated = {{"degrees C", "C"}, {"Volts", "V"}, {"Amps", "A"}, {"Watts", "W"}};
    std::string unit = sensor.getAttribute("baseunit", "absent");
    if (auto it = abbreviated.find(unit); it != abbreviated.end()) unit = it->second;
    r["Units"] = unit;
  }
  return r;
}

// "ID String|field|ours|theirs" for every field that differs, sensor by sensor in record order.
std::set<std::string> differences(const XmlObject& summary, const std::vector<Record>& tool, bool withUnits = true) {
  std::set<std::string> found;
  for (std::size_t k = 0; k < tool.size() && k < summary.childCount(); ++k) {
    const Record a = ours(summary.getChildren()[k], withUnits), b = ipmisensors::theirs(tool[k]);
    for (const auto& [field, value] : a)
      if (b.at(field) != value) found.insert(a.at("ID String") + "|" + field + "|" + value + "|" + b.at(field));
  }
  return found;
}

// Comments start with '#'.
std::set<std::string> knownDifferences() {
  return ipmisensors::listedDifferences(std::string(OSTREL_SOURCE_DIR) + "/src/vm/ipmi/testdata/ipmi-sensors-differences.txt");
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02x ", b);
  return text;
}

class SensorCompare : public bmctest::BmcMachine {
 protected:
  // What ipmi-sensors reads of the machine's sensors served with these records.
  std::vector<Record> tool(const platform::MachineBmc& bmc, const std::vector<std::vector<std::uint8_t>>& records) {
    std::vector<Record> blocks;
    std::string error;
    EXPECT_TRUE(ipmisensors::readSensors(dir_.path, bmc, records, blocks, error)) << error;
    return blocks;
  }
  testsupport::TempDir dir_{"ipmisim"};
};

TEST_F(SensorCompare, TheDefaultMachinesSensorsReadAsIpmiSensorsReadsThemFromTheSameRecords) {
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(machine);
  ASSERT_TRUE(bmc);
  std::vector<std::vector<std::uint8_t>> records;
  for (const platform::BmcSensor& s : bmc->sensors) records.push_back(platform::sdrRecordBytes(s));
  const std::vector<Record> read = tool(*bmc, records);

  installFrom(machine);
  IpmiSensorInfo info;
  const XmlObject summary = info.GetSensorInfo();
  ASSERT_EQ(summary.childCount(), read.size());
  ASSERT_EQ(summary.childCount(), 17u);
  EXPECT_EQ(differences(summary, read), knownDifferences());
}

// The records are the fixture's bytes, written from the record layout; the description's sensors must
// make exactly those, so the simulated controller and ipmi_sim serve the same records.
TEST_F(SensorCompare, TenRecordsOfEveryFormatReadAsIpmiSensorsReadsThemInTheWalkAndTheSummaryLibrary) {
  const std::string machine = std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/tensensors";
  std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(machine);
  ASSERT_TRUE(bmc);
  const std::vector<std::vector<std::uint8_t>> records = ipmisensors::readRecords(machine + "/sdr.txt");
  ASSERT_EQ(records.size(), 10u);
  ASSERT_EQ(bmc->sensors.size(), records.size());
  for (std::size_t k = 0; k < records.size(); ++k)
    EXPECT_EQ(hex(platform::sdrRecordBytes(bmc->sensors[k])), hex(records[k])) << bmc->sensors[k].name;
  const std::vector<Record> read = tool(*bmc, records);
  ASSERT_EQ(read.size(), records.size());
  // The fixture means what the temperature tests take it for.
  const std::pair<const char*, const char*> readings[] = {
      {"Inlet Temp", "-10.00"}, {"CPU Temp", "60.00"}, {"Board Temp", "40.00"}, {"Exhaust Temp", "35.00"}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(ipmisensors::theirs(read[k])["ID String"], readings[k].first);
    EXPECT_EQ(ipmisensors::theirs(read[k])["Sensor Reading"], readings[k].second);
  }

  installFrom(machine);
  IpmiSensorInfo info;
  const XmlObject walked = info.GetSensorInfo();
  ASSERT_EQ(walked.childCount(), read.size());
  EXPECT_EQ(differences(walked, read), std::set<std::string>());

  bmctest::SummaryLibraryOf library(machine);
  const XmlObject summary(dvmGetIPMISummary());
  ASSERT_EQ(summary.childCount(), read.size());
  EXPECT_EQ(differences(summary, read, false), std::set<std::string>());
}

}  // namespace
