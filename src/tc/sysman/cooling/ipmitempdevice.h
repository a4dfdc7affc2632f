// A temperature sensor of the management controller and its status test: the reading against the upper
// critical threshold lowered by an offset, and against a lower limit, both converted by the sensor's
// record into its unit.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

// The result codes of a temperature check.
enum TemperatureCheck : int { withinLimits = 0, noSensorObject = 1, overThreshold = 2, belowMinimum = 3 };

// 2 when a positive threshold lowered by the offset is exceeded, 3 when a positive lower limit is
// undercut, else 0.
int compareTemperature(double reading, double threshold, int offset, int lowerLimit);

// The two parameters every temperature test offers, with its own offset default.
struct TemperatureParameters {
  NumericParameter<int> thresholdOffset;
  NumericParameter<int> minimumTemperature;
  void Add(Test& test, int offsetDefault);
};

class IpmiTempDevice : public SysManDevice<IpmiTempDevice, Device> {
 public:
  static constexpr const char* className = "IpmiTempDevice";
  static constexpr const char* deviceClass = "temp";

  IpmiTempDevice() = default;
  explicit IpmiTempDevice(const std::string& name) : SysManDevice(name, false) {}
  IpmiTempDevice(const std::string& baseName, int32_t index, int32_t number)
      : SysManDevice(baseName + std::to_string(index), false), sensorIndex(index), sensorNumber(number) {}
  IpmiTempDevice(const IpmiTempDevice& other)
      : SysManDevice(other), sensorIndex(other.sensorIndex), sensorNumber(other.sensorNumber) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  int32_t GetSensorIndex() const { return sensorIndex; }
  // The reading and the upper critical threshold the controller reports, converted by the sensor's full
  // record (0 for a threshold the controller does not offer, which is then not compared); throws "IPMI
  // driver not found or loaded" when either cannot be read (a refused or short thresholds reply
  // included) or no record describes the sensor.
  virtual int IsOverThreshold(int offset, int minimum, double& reading, double& threshold);

 private:
  int32_t sensorIndex = -1;
  int32_t sensorNumber = -1;
  std::string sensorDescription;
};

class IpmiTemperatureStatusTest : public SysManTest<IpmiTemperatureStatusTest, Test> {
 public:
  static constexpr const char* className = "IpmiTemperatureStatusTest";
  static constexpr bool locksDevice = true;

  IpmiTemperatureStatusTest() { setFlags(); }
  explicit IpmiTemperatureStatusTest(Device* device);
  IpmiTemperatureStatusTest(const IpmiTemperatureStatusTest& other) : SysManTest(other), reserved(other.reserved) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void SetParameters() override { parameters.Add(*this, 10); }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
  TemperatureParameters parameters;
  int32_t reserved = 0;
};
