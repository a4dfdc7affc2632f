// The status tests of the IPMI sensors: a voltage or fan-speed sensor's raw reading strictly between its
// critical thresholds, and all analog system fans within 2000 RPM of each other.
#pragma once

#include "tc/sysman/bmc/ipmidevice.h"

class CIM_NumericSensor;
class CIM_CompositeSystemFanSensor;

class IpmiVoltageStatusTest : public SysManTest<IpmiVoltageStatusTest, IpmiTest> {
 public:
  static constexpr const char* className = "IpmiVoltageStatusTest";
  static constexpr bool locksDevice = false;

  IpmiVoltageStatusTest() { setFlags(); }
  explicit IpmiVoltageStatusTest(CIM_NumericSensor* device);
  IpmiVoltageStatusTest(const IpmiVoltageStatusTest& other) : SysManTest(other) {}
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class IpmiFanSpeedStatusTest : public SysManTest<IpmiFanSpeedStatusTest, IpmiTest> {
 public:
  static constexpr const char* className = "IpmiFanSpeedStatusTest";
  static constexpr bool locksDevice = false;

  IpmiFanSpeedStatusTest() { setFlags(); }
  explicit IpmiFanSpeedStatusTest(CIM_NumericSensor* device);
  IpmiFanSpeedStatusTest(const IpmiFanSpeedStatusTest& other) : SysManTest(other) {}
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class IpmiCompositeSystemFanSpeedTest : public SysManTest<IpmiCompositeSystemFanSpeedTest, IpmiTest> {
 public:
  static constexpr const char* className = "IpmiCompositeSystemFanSpeedTest";
  static constexpr bool locksDevice = false;

  IpmiCompositeSystemFanSpeedTest() { setFlags(); }
  explicit IpmiCompositeSystemFanSpeedTest(CIM_CompositeSystemFanSensor* device);
  IpmiCompositeSystemFanSpeedTest(const IpmiCompositeSystemFanSpeedTest& other) : SysManTest(other) {}
  // The whole sensor summary is read anew: at most 20 fan sensors, the analog ones' speeds within 2000
  // RPM. Fans that are all discrete pass, having no spread.
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
