// A temperature sensor of the health driver, paired with the management controller's sensor that
// measures the same point, and its caution test: the reading against the sensor's threshold lowered by
// an offset, and against a lower limit.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/cooling/ipmitempdevice.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

// The location text of a sensor's location designator (code in bits 0-4, processor in bits 5-9).
std::string temperatureLocation(int designator);

class TempDevice : public SysManDevice<TempDevice, Device> {
 public:
  static constexpr const char* className = "TempDevice";
  static constexpr const char* deviceClass = "temp";

  TempDevice() = default;
  explicit TempDevice(const std::string& name) : SysManDevice(name, false) {}
  TempDevice(int32_t index, int32_t number, int32_t entity)
      : SysManDevice("temp" + std::to_string(index + 1), false), sensorIndex(index), sensorNumber(number),
        entityId(entity) {}
  // All four values: a copy that is not identified again still judges off-line by the kept threshold.
  TempDevice(const TempDevice& other)
      : SysManDevice(other), sensorIndex(other.sensorIndex), sensorNumber(other.sensorNumber),
        threshold(other.threshold), entityId(other.entityId) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  // On-line the health driver's own judgement; off-line the reading of the paired IPMI sensor from the
  // summary against the threshold stored at identification.
  virtual bool IsOverThreshold();
  // A result code of `TemperatureCheck`, with the reading and threshold compared in degrees.
  virtual int IsOverThreshold(int offset, int minimum, int& reading, int& threshold);
  int32_t GetSensorIndex() const { return sensorIndex; }
  int32_t GetThreshold() const { return threshold; }

 private:
  int32_t sensorIndex = -1;
  int32_t sensorNumber = -1;
  // 0 until identification reads it: at or below 0 the off-line comparison stays off.
  int32_t threshold = 0;
  int32_t entityId = -1;
};

class TemperatureCautionTest : public SysManTest<TemperatureCautionTest, Test> {
 public:
  static constexpr const char* className = "TemperatureCautionTest";
  static constexpr bool locksDevice = true;

  TemperatureCautionTest() { setFlags(); }
  explicit TemperatureCautionTest(Device* device);
  TemperatureCautionTest(const TemperatureCautionTest& other) : SysManTest(other), reserved(other.reserved) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void SetParameters() override { parameters.Add(*this, 0); }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
  TemperatureParameters parameters;
  int32_t reserved = 0;
};
