// The one hardware-access interface of the component: every kind of power or cooling device is reached
// through a class derived from it, which overrides the operations of its own kind. Every other operation
// refuses the call with std::domain_error "DeviceOperations::<operation> not supported".
//
// An operation returns the status events it raised (none: success) and hands its outputs back through
// its reference arguments; the overriding classes turn what their work throws into events
// (err::guardedStatus), so only a cancel leaves them as an exception.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/devices/internalhealthleddevicerecord.h"
#include "tc/thermal/devices/powersupply.h"
#include "tc/thermal/devices/uiddevicerecord.h"
#include "tc/thermal/err/eventstatus.h"

namespace IPMI {
struct SensorDeviceRecord;
}

namespace thermalbench {

using Status = std::vector<EventStatus>;

class DeviceOperations : private boost::noncopyable {
 public:
  virtual ~DeviceOperations() = default;

  virtual Status getPowerSupplyDeviceRecords(std::vector<PowerSupply>& records);
  virtual Status getPowerSupplyDeviceStatus(const std::string& powerSupplyName, bool& status);
  virtual Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& reading);
  virtual Status getSensorLowerThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                         Optional<unsigned char>& threshold);
  virtual Status getSensorUpperThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                         Optional<unsigned char>& threshold);
  virtual Status getFanStatus(const std::string& fanSensorIDString, bool& status);
  virtual Status setFanBlowout(bool enable);
  virtual Status getHostPWRMicroVersion(std::string& version);
  virtual Status getHostPWRMicroType(std::string& type);
  virtual Status stressProcessor();
  // Ends a `stressProcessor` under way on another thread soon; nothing to end is no error.
  virtual Status stopStressProcessor();
  virtual Status getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records);
  virtual Status getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records);
  virtual Status getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records);
  virtual Status setQuenmoorFanPWM(unsigned char& fanDuty);
  virtual Status getQuenmoorPowerCAPMode(unsigned short& mode);
  virtual Status getQuenmoorPowerCAPOverride(unsigned short& value);
  virtual Status setQuenmoorPowerCAPMode(const unsigned short& mode);
  virtual Status setQuenmoorPowerCAPOverride(const unsigned short& value);
  virtual Status getBMC_Name(std::string& name);
  virtual Status getUID_Name(std::string& name);
  virtual Status getInternalHealthLED_Name(std::string& name);
  virtual Status getDSI_Support(std::string& support);
  virtual Status getI2C_Bus(std::string& bus);
  virtual Status getI2C_Address(std::string& address);
  virtual Status oneWireReset(unsigned char bus, unsigned char address);
  virtual Status oneWireSkipROM(unsigned char bus, unsigned char address);
  virtual Status oneWireReadMemory(unsigned char bus, unsigned char address);
  virtual Status oneWireSetTargetAddress(unsigned char bus, unsigned char address, unsigned char targetAddress);
  virtual Status oneWireReadByte(unsigned char bus, unsigned char address);
  virtual Status oneWireSetReadPointer(unsigned char bus, unsigned char address, unsigned char& byte);
  virtual Status getInternalHealthLED_DeviceRecord(InternalHealthLED_DeviceRecord& record);
  virtual Status setState(unsigned char state);
  virtual Status getUID_DeviceRecord(UID_DeviceRecord& record);
  virtual Status blinkState(bool blink);
  virtual Status isOn(bool& on);
  // The value in the sensor's unit that a raw byte of it stands for (a threshold, say), by the factors of
  // its record: a converted reading is compared only with converted limits.
  virtual Status convertSensorReading(const unsigned short recordID, const unsigned char sensorNumber,
                                      const unsigned char raw, double& value);
  // The IPMI unit code of the sensor's readings, which its record names.
  virtual Status getSensorUnits(const unsigned short recordID, const unsigned char sensorNumber, unsigned char& units);
};

}  // namespace thermalbench
