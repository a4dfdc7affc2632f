// The component's sensor walk against an independent reader of the same records: ipmi_sim serves the
// default machine's sensor data records, raw readings and thresholds over LAN on 127.0.0.1, ipmi-sensors
// reads them, and the walk over the simulated controller must show the same names, numbers, types,
// entities, readings, critical limits and units, but for the differences written down in
// testdata/ipmi-sensors-differences.txt (a new one fails, and so does a listed one that is gone).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ipmisensors.h"
#include "platform/sysman/machine_bmc.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/ipmi/operations.h"
#include "vm/ipmi/machinebmc.h"

namespace {

using ipmisensors::Record;

class NoWaits : public CommonTimeOperations {
 public:
  void sleep(std::uint32_t) override {}
};

std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// One walked sensor in the tool's form: thresholds through the record's own conversion.
Record ours(IPMI::IPMI_Operations& operations, const IPMI::SensorDeviceRecord& s,
            boost::shared_ptr<IPMI::Transport> transport) {
  Record r;
  r["ID String"] = s.sensorID_String;
  r["Sensor Type"] = std::to_string(s.sensorType);
  r["Sensor Number"] = std::to_string(s.sensorNumber);
  r["Entity ID"] = std::to_string(s.entityID);
  r["Entity Instance"] = std::to_string(s.entityInstance);
  r["Units"] = s.sensorUnitsName;
  const bool analog = s.readingType == 0x01;
  if (!analog) {
    r["Units"] = "absent";
    for (const char* field : {"Sensor Reading", "Lower Critical Threshold", "Upper Critical Threshold"})
      r[field] = "absent";
    return r;
  }
  double reading = 0;
  r["Sensor Reading"] =
      operations.getSensorReading(s.recordID, s.sensorNumber, reading).empty() ? twoDecimals(reading) : "N/A";
  IPMI::CommandFactory commands;
  auto sdr = commands.createGetSDR_Command(transport, s.recordID);
  sdr->execute();
  std::vector<unsigned char> bytes;
  sdr->getSDR_DataBuffer(bytes);
  IPMI::SensorReadingHelper helper;
  auto limit = [&](const Optional<unsigned char>& raw) {
    return raw.heldValue() ? twoDecimals(helper.getComputedReading(bytes, *raw.heldValue())) : std::string("N/A");
  };
  r["Lower Critical Threshold"] = limit(s.thresholdValues.lowerCritical);
  r["Upper Critical Threshold"] = limit(s.thresholdValues.upperCritical);
  return r;
}

std::set<std::string> knownDifferences() {
  return ipmisensors::listedDifferences(std::string(OSTREL_SOURCE_DIR) +
                                        "/src/tc/thermal/ipmi/testdata/ipmi-sensors-differences.txt");
}

TEST(IpmiSensorsCompareTest, TheDefaultMachinesSensorsReadAsIpmiSensorsReadsThemFromTheSameRecords) {
  testsupport::TempDir dir("thermalipmisim");
  const std::string machine = thermaltest::defaultMachineDirectory();
  std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(machine);
  ASSERT_TRUE(bmc);
  std::vector<std::vector<std::uint8_t>> records;
  for (const platform::BmcSensor& s : bmc->sensors) records.push_back(platform::sdrRecordBytes(s));
  std::vector<Record> tool;
  std::string error;
  ASSERT_TRUE(ipmisensors::readSensors(dir.path, *bmc, records, tool, error)) << error;

  ipmitest::BmcInPlace inPlace(machine);
  IPMI::IPMI_OperationsFactory factory;
  factory.setTimeOperations(std::make_shared<NoWaits>());
  boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
  IPMI::TransportFactory transports;
  boost::shared_ptr<IPMI::Transport> transport = transports.create();
  ASSERT_TRUE(transport);
  std::vector<IPMI::SensorDeviceRecord> walked;
  operations->getTemperatureSensorDeviceRecords(walked);
  operations->getFanSensorDeviceRecords(walked);
  operations->getPowerSupplyDeviceRecords(walked);
  operations->getPowerMeterDeviceRecords(walked);
  std::map<std::string, Record> mine;
  for (const IPMI::SensorDeviceRecord& s : walked) mine[s.sensorID_String] = ours(*operations, s, transport);
  ASSERT_EQ(mine.size(), tool.size());
  std::set<std::string> found;
  for (const Record& block : tool) {
    const Record theirs = ipmisensors::theirs(block);
    const std::string name = theirs.at("ID String");
    ASSERT_TRUE(mine.count(name)) << name;
    for (const auto& [field, value] : mine[name])
      if (theirs.at(field) != value) found.insert(name + "|" + field + "|" + value + "|" + theirs.at(field));
  }
  EXPECT_EQ(found, knownDifferences());
}

}  // namespace
