// The process-wide device factory through which discovery creates the devices of some classes: one
// create operation per class, each reporting exhausted memory as the ZunError "Out of Memory" (which
// discovery does not catch). A class's operation comes with the class, as a one-line member over Make:
//
//   UidDevice* CreateUidDevice(const std::string& name) { return Make<UidDevice>(name); }
#pragma once

#include <new>
#include <string>
#include <utility>

#include "common/text/zunerror.h"
#include "tc/sysman/bmc/bmcdevice.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "tc/sysman/board/cmosdevice.h"
#include "tc/sysman/board/lcddevice.h"
#include "tc/sysman/board/motherboard.h"
#include "tc/sysman/board/postdevice.h"
#include "tc/sysman/cooling/fanslot.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/hostcooling.h"
#include "tc/sysman/cooling/ipmitempdevice.h"
#include "tc/sysman/cooling/overtempchips.h"
#include "tc/sysman/cooling/overtempgustbell.h"
#include "tc/sysman/cooling/quenmoor.h"
#include "tc/sysman/cooling/tempdevice.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/tpmdevice.h"
#include "tc/sysman/i2c/eepromdevice.h"
#include "tc/sysman/i2c/generici2c.h"
#include "tc/sysman/iml/imldevice.h"
#include "tc/sysman/leds/healthleds.h"
#include "tc/sysman/leds/hvznboard.h"
#include "tc/sysman/leds/uid.h"
#include "tc/sysman/power/powerslotdevice.h"

class DeviceFactory {
 public:
  // Made on first use, never destroyed.
  static DeviceFactory& Instance();

  // A new T from the arguments, owned by the caller.
  template <class T, class... Args>
  T* Make(Args&&... args) {
    T* device = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!device) throw ZunError("Out of Memory", "", "");
    return device;
  }

  MotherBoardDevice* CreateMotherBoardDevice(const std::string& name) { return Make<MotherBoardDevice>(name); }
  CMOSDevice* CreateCMOSDevice(const std::string& name) { return Make<CMOSDevice>(name); }
  LCDDevice* CreateLCDDevice(const std::string& name) { return Make<LCDDevice>(name); }
  POSTDevice* CreatePOSTDevice(const std::string& name) { return Make<POSTDevice>(name); }
  TPMDevice* CreateTPMDevice(const std::string& name) { return Make<TPMDevice>(name); }
  ComplianceDevice* CreateComplianceDevice(const std::string& name) { return Make<ComplianceDevice>(name); }
  IMLDevice* CreateIMLDevice() { return Make<IMLDevice>(); }
  InternalHealthLedDevice* CreateInternalHealthLedDevice(const std::string& name) {
    return Make<InternalHealthLedDevice>(name);
  }
  ExternalHealthLedDevice* CreateExternalHealthLedDevice(const std::string& name) {
    return Make<ExternalHealthLedDevice>(name);
  }
  CommonHealthLedDevice* CreateCommonHealthLedDevice(const std::string& name) {
    return Make<CommonHealthLedDevice>(name);
  }
  UidDevice* CreateUidDevice(const std::string& name) { return Make<UidDevice>(name); }
  HVZNBoardDevice* CreateHVZNBoardDevice(const std::string& name) { return Make<HVZNBoardDevice>(name); }
  EEPromDevice* CreateEEPromDevice(const std::string& name) { return Make<EEPromDevice>(name); }
  GenericI2CDevice* CreateGenericI2CDevice(const std::string& name) { return Make<GenericI2CDevice>(name); }
  BmcDevice* CreateBmcDevice(const std::string& name) { return Make<BmcDevice>(name); }
  CIM_RecordLog* CreateRecordLog(const std::string& name) { return Make<CIM_RecordLog>(name); }
  CIM_CompositeSystemFanSensor* CreateCompositeSystemFanSensor(const std::string& name) {
    return Make<CIM_CompositeSystemFanSensor>(name);
  }
  IpmiTempDevice* CreateIpmiTempDevice(const std::string& baseName, int32_t index, int32_t sensorNumber) {
    return Make<IpmiTempDevice>(baseName, index, sensorNumber);
  }
  TempDevice* CreateTempDevice(int32_t index, int32_t sensorNumber, int32_t entityId) {
    return Make<TempDevice>(index, sensorNumber, entityId);
  }
  FanSpeedDevice* CreateFanSpeedDevice(const std::string& name) { return Make<FanSpeedDevice>(name); }
  QuenmoorDevice* CreateQuenmoorDevice(const std::string& name) { return Make<QuenmoorDevice>(name); }
  OverTempDeviceWD* CreateOverTempDeviceWD(const std::string& name) { return Make<OverTempDeviceWD>(name); }
  OverTempDeviceGC* CreateOverTempDeviceGC(const std::string& name) { return Make<OverTempDeviceGC>(name); }
  OverTempDeviceHW* CreateOverTempDeviceHW(const std::string& name) { return Make<OverTempDeviceHW>(name); }
  OverTempDeviceGustbell* CreateOverTempDeviceGustbell(const std::string& name) {
    return Make<OverTempDeviceGustbell>(name);
  }
  FanSlotDevice* CreateFanSlotDevice(const std::string& name, int32_t index) { return Make<FanSlotDevice>(name, index); }
  IpmiFanSlotDevice* CreateIpmiFanSlotDevice(const std::string& name, std::uint8_t slot, int32_t reading) {
    return Make<IpmiFanSlotDevice>(name, slot, reading);
  }
  PowerSlotDevice* CreatePowerSlotDevice(const std::string& name, int32_t index) {
    return Make<PowerSlotDevice>(name, index);
  }

 private:
  DeviceFactory() = default;
};
