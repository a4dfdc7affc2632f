// The system fans: their sensors, readings and thresholds over IPMI, a fan's health from the management
// processor's report, and all fans to and from blowout through the management processor.
#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/sensordeviceoperations.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

class FanDeviceOperations : public IPMI_SensorDeviceOperations {
 public:
  FanDeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                      boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory);

  Status getFanStatus(const std::string& fanSensorIDString, bool& status) override;
  Status setFanBlowout(bool enable) override;
  Status getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override;

 private:
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
};

}  // namespace thermalbench
