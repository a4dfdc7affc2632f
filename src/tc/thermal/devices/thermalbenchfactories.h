// The component's own factories: a new device-operations object of a kind per request, over the IPMI and
// management-processor factories, the SMBIOS table and, where the kind is configured, a configuration
// reader of its own; and property operations over a new object of the device's kind.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/operationsfactories.h"

class FileReaderFactory;
class SMBIOS_TableOperations;
namespace IPMI {
class IPMI_OperationsFactory;
}
namespace Xmc {
class Xmc_OperationsFactory;
}

namespace thermalbench {

class ThermalbenchDeviceOperationsFactory : public DeviceOperationsFactory {
 public:
  // Makes its four dependencies itself.
  ThermalbenchDeviceOperationsFactory();
  ThermalbenchDeviceOperationsFactory(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                                      boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                      boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                                      boost::shared_ptr<FileReaderFactory> fileReaderFactory);
  boost::shared_ptr<DeviceOperations> createFanDeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createPowerSupplyDeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createTemperatureSensorDeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createPowerManagementPIC_DeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createBMC_DeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createUID_DeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createInternalHealthLED_DeviceOperations() override;
  boost::shared_ptr<DeviceOperations> createDSI_DeviceOperations() override;
  // Lets go of the management processor's channel (reopened on the next exchange).
  void closeConnections();

 private:
  boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory_;
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  boost::shared_ptr<FileReaderFactory> fileReaderFactory_;
};

class ThermalbenchDevicePropertyOperationsFactory : public DevicePropertyOperationsFactory {
 public:
  explicit ThermalbenchDevicePropertyOperationsFactory(boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory);
  boost::shared_ptr<DevicePropertyOperations> createTemperatureSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) override;
  boost::shared_ptr<DevicePropertyOperations> createFanSensorPropertyOperations(
      const IPMI::SensorDeviceRecord& record) override;
  boost::shared_ptr<DevicePropertyOperations> createPowerSupplyPropertyOperations(const PowerSupply& record) override;
  boost::shared_ptr<DevicePropertyOperations> createPowerManagementPIC_PropertyOperations() override;
  boost::shared_ptr<DevicePropertyOperations> createDSI_PropertyOperations() override;
  boost::shared_ptr<DevicePropertyOperations> createUID_PropertyOperations(UID_DeviceRecord record) override;

 private:
  boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory_;
};

}  // namespace thermalbench
