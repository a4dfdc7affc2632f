// Stand-ins for the device side that has not landed (see ../waitingsteps.h): devices that find nothing,
// so an identification answers without devices and without a failure.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/modules/testinterfaces.h"

// Each object it makes reports the step; the discovery questions find nothing, every other operation is
// refused as a kind refuses what it does not support.
class WaitingDeviceOperationsFactory : public thermalbench::DeviceOperationsFactory {
 public:
  boost::shared_ptr<thermalbench::DeviceOperations> createFanDeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createPowerSupplyDeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createTemperatureSensorDeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createPowerManagementPIC_DeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createBMC_DeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createUID_DeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createInternalHealthLED_DeviceOperations() override;
  boost::shared_ptr<thermalbench::DeviceOperations> createDSI_DeviceOperations() override;
};

// Unreachable while no device is found: each request reports the step and is refused.
class WaitingDevicePropertyOperationsFactory : public thermalbench::DevicePropertyOperationsFactory {
 public:
  explicit WaitingDevicePropertyOperationsFactory(boost::shared_ptr<thermalbench::DeviceOperationsFactory>) {}
  boost::shared_ptr<DevicePropertyOperations> createTemperatureSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) override;
  boost::shared_ptr<DevicePropertyOperations> createFanSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) override;
  boost::shared_ptr<DevicePropertyOperations> createPowerSupplyPropertyOperations(
      const thermalbench::PowerSupply& record) override;
  boost::shared_ptr<DevicePropertyOperations> createPowerManagementPIC_PropertyOperations() override;
  boost::shared_ptr<DevicePropertyOperations> createDSI_PropertyOperations() override;
  boost::shared_ptr<DevicePropertyOperations> createUID_PropertyOperations(thermalbench::UID_DeviceRecord record) override;
};

