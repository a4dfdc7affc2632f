// The server's hot-plug power supplies as one device for the operator-assisted hot-plug tests: seen
// through the health driver's power slots, or through the management controller's power-supply
// sensors. Neither keeps state: every count is read afresh.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class DummyPowerSupplyDevice : public SysManDevice<DummyPowerSupplyDevice, Device> {
 public:
  static constexpr const char* className = "DummyPowerSupplyDevice";
  static constexpr const char* deviceClass = "PowerSupplyDevice";

  DummyPowerSupplyDevice() = default;
  explicit DummyPowerSupplyDevice(const std::string& name) : SysManDevice(name, true) {}
  DummyPowerSupplyDevice(const DummyPowerSupplyDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  // The health driver's indication for supply `number` (from 1).
  virtual bool IsHotPlugCapable(std::uint32_t number);
  // Slots present and working; every slot the chassis supports. Without a health-driver facade both
  // throw "Unable to open health driver (IIC)".
  int32_t GetWorkingPowerSupplyCount();
  int32_t GetPowerSlotCount();
};

class DummyPowerSupplyDeviceIPMI : public SysManDevice<DummyPowerSupplyDeviceIPMI, Device> {
 public:
  static constexpr const char* className = "DummyPowerSupplyDeviceIPMI";
  static constexpr const char* deviceClass = "PowerSupplyDevice";

  DummyPowerSupplyDeviceIPMI() = default;
  explicit DummyPowerSupplyDeviceIPMI(const std::string& name) : SysManDevice(name, true) {}
  DummyPowerSupplyDeviceIPMI(const DummyPowerSupplyDeviceIPMI& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  // The "PSRed Status" sensor (type 9, else type 8, of entity 19) reads exactly "1".
  virtual bool IsPowerRedundant();
  // Power-supply sensors (type 8, entity 10) whose reading has its presence bit; a sensor without a
  // reading or a number, or whose reading is not a number, is not counted.
  int32_t GetPresentPowerSupplyCount();
  int32_t GetPowerSupplySensorCount();
};
