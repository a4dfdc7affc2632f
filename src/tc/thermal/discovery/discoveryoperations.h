// One search per kind of power and cooling device: each makes a fresh device-operations object of its kind,
// asks it one question and hands back the status with what it found. The single devices are found only
// by an answer free of failures.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"

namespace IPMI {
struct SensorDeviceRecord;
}

namespace thermalbench {

class DeviceOperationsFactory;

class ThermalbenchDiscoveryOperations : private boost::noncopyable {
 public:
  explicit ThermalbenchDiscoveryOperations(boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory);
  virtual ~ThermalbenchDiscoveryOperations() = default;

  // What a search's work throws becomes its status (a cancel passes through), so one broken kind never
  // keeps the later kinds from being searched. The lists are handed back as the device filled them.
  virtual Status findTemperatureSensors(std::vector<IPMI::SensorDeviceRecord>& records);
  virtual Status findFanSensors(std::vector<IPMI::SensorDeviceRecord>& records);
  virtual Status findPowerSlots(std::vector<PowerSupply>& records);
  virtual Status findPowerManagementPIC(bool& found);
  virtual Status findBMC_Device(bool& found, std::string& name);
  virtual Status findUID_Device(UID_DeviceRecord& record);
  virtual Status findInternalHealthLED_Device(bool& found, std::string& name);
  virtual Status findDSI_Device(bool& found);

 private:
  boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory_;
};

}  // namespace thermalbench
