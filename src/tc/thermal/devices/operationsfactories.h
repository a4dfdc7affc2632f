// Where discovery, the reporter and the test builder get every object that talks to a device: one fresh
// object per request, never cached. The component's own factories make the real kinds; the tests hand in
// their own.
#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"

class DevicePropertyOperations;

namespace thermalbench {

class DeviceOperationsFactory : private boost::noncopyable {
 public:
  virtual ~DeviceOperationsFactory() = default;
  virtual boost::shared_ptr<DeviceOperations> createFanDeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createPowerSupplyDeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createTemperatureSensorDeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createPowerManagementPIC_DeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createBMC_DeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createUID_DeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createInternalHealthLED_DeviceOperations() = 0;
  virtual boost::shared_ptr<DeviceOperations> createDSI_DeviceOperations() = 0;
};

class DevicePropertyOperationsFactory : private boost::noncopyable {
 public:
  virtual ~DevicePropertyOperationsFactory() = default;
  // The sensor and supply kinds refer to the caller's record, which must outlive the object; the
  // unit-identification LED's keeps a copy.
  virtual boost::shared_ptr<DevicePropertyOperations> createTemperatureSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) = 0;
  virtual boost::shared_ptr<DevicePropertyOperations> createFanSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) = 0;
  virtual boost::shared_ptr<DevicePropertyOperations> createPowerSupplyPropertyOperations(
      const PowerSupply& record) = 0;
  virtual boost::shared_ptr<DevicePropertyOperations> createPowerManagementPIC_PropertyOperations() = 0;
  virtual boost::shared_ptr<DevicePropertyOperations> createDSI_PropertyOperations() = 0;
  virtual boost::shared_ptr<DevicePropertyOperations> createUID_PropertyOperations(UID_DeviceRecord record) = 0;
};

}  // namespace thermalbench
