// Turns one found device into a discovered device: its identifier, its type and the properties its kind
// reports, in the order of the kind's property list, each read from the kind's property operations.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/devices/powersupply.h"
#include "tc/thermal/devices/uiddevicerecord.h"
#include "tc/thermal/discovery/discovereddevice.h"

class DeviceIdentifierGenerator;
class DiagConfigFileReader;

namespace IPMI {
struct SensorDeviceRecord;
}

namespace thermalbench {

class DevicePropertyOperationsFactory;

// The names each kind reports, in order; a new list per call.
class ReportedPropertyListFactory : private boost::noncopyable {
 public:
  virtual ~ReportedPropertyListFactory() = default;
  virtual std::vector<PropertyName> createTemperatureSensorList() = 0;
  virtual std::vector<PropertyName> createFanSensorList() = 0;
  virtual std::vector<PropertyName> createFanSpeedList() = 0;
  virtual std::vector<PropertyName> createPowerSlotList() = 0;
  virtual std::vector<PropertyName> createPowerManagementList() = 0;
  virtual std::vector<PropertyName> createDSI_List() = 0;
  virtual std::vector<PropertyName> createUID_List() = 0;
};

// Factory mode (a "factory" element in diagconfig.xml, asked at every call) adds the power slot's
// hardware path and the discovery service interface's I2C place.
class ThermalbenchReportedPropertyListFactory : public ReportedPropertyListFactory {
 public:
  explicit ThermalbenchReportedPropertyListFactory(boost::shared_ptr<DiagConfigFileReader> diagConfigFileReader);
  std::vector<PropertyName> createTemperatureSensorList() override;
  std::vector<PropertyName> createFanSensorList() override;
  std::vector<PropertyName> createFanSpeedList() override;
  std::vector<PropertyName> createPowerSlotList() override;
  std::vector<PropertyName> createPowerManagementList() override;
  std::vector<PropertyName> createDSI_List() override;
  std::vector<PropertyName> createUID_List() override;

 private:
  boost::shared_ptr<DiagConfigFileReader> diagConfigFileReader_;
};

// Sensors are named by their own number (temp3), every other kind by its type's running count
// (powerSlot2). The microcontroller, the identification LED and the discovery service interface leave out
// what is not to be had.
class ThermalbenchDeviceReporter : private boost::noncopyable {
 public:
  ThermalbenchDeviceReporter(boost::shared_ptr<DevicePropertyOperationsFactory> propertyOperationsFactory,
                             boost::shared_ptr<ReportedPropertyListFactory> propertyListFactory,
                             boost::shared_ptr<DeviceIdentifierGenerator> identifierGenerator);
  virtual ~ThermalbenchDeviceReporter() = default;
  virtual DiscoveredDevice reportTemperatureSensor(const IPMI::SensorDeviceRecord& record);
  virtual DiscoveredDevice reportFanSensor(const IPMI::SensorDeviceRecord& record);
  virtual DiscoveredDevice reportFanGroup(int fanCount);
  virtual DiscoveredDevice reportPowerSlot(const PowerSupply& record);
  virtual DiscoveredDevice reportPowerSupplyGroup(int slotCount);
  virtual DiscoveredDevice reportPowerManagementPIC();
  virtual DiscoveredDevice reportBMC_Device(const std::string& name);
  virtual DiscoveredDevice reportUID_Device(const UID_DeviceRecord& record);
  virtual DiscoveredDevice reportInternalHealthLED_Device(const std::string& name);
  virtual DiscoveredDevice reportDSI_Device();

 private:
  boost::shared_ptr<DevicePropertyOperationsFactory> propertyOperationsFactory_;
  boost::shared_ptr<ReportedPropertyListFactory> propertyListFactory_;
  boost::shared_ptr<DeviceIdentifierGenerator> identifierGenerator_;
};

}  // namespace thermalbench
