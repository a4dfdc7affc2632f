// The properties of one temperature or fan sensor: readings and thresholds asked of the device, the rest
// taken from the sensor's record, which the caller keeps alive and unchanged while the object is used.
// A record's `deviceNumber` is its instance number.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/properties/namedpropertyoperations.h"

namespace IPMI {
struct SensorDeviceRecord;
}

namespace thermalbench {

class TemperatureSensorPropertyOperations : public NamedPropertyOperations {
 public:
  // err::SoftwareAssertionError for an empty pointer.
  TemperatureSensorPropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations,
                                      const IPMI::SensorDeviceRecord& record);

 protected:
  std::vector<Row> rows() override;

 private:
  Property reading();
  Property threshold(const PropertyName& name, bool upper);

  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const IPMI::SensorDeviceRecord& record_;
};

class FanSensorPropertyOperations : public NamedPropertyOperations {
 public:
  // The pointer must not be empty.
  FanSensorPropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations,
                              const IPMI::SensorDeviceRecord& record);

 protected:
  std::vector<Row> rows() override;

 private:
  Property fanSpeed();

  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const IPMI::SensorDeviceRecord& record_;
};

}  // namespace thermalbench
