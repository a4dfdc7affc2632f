// The server's temperature sensors: the management controller's IPMI sensors of type 01h, their
// readings and thresholds.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/sensordeviceoperations.h"

namespace thermalbench {

class TemperatureSensorDeviceOperations : public IPMI_SensorDeviceOperations {
 public:
  explicit TemperatureSensorDeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory);

  Status getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override;
};

}  // namespace thermalbench
