/*
 * Supplies the fallback body of each virtual operation, so a derived kind of device has to
 * override only what it can do. Apart from the stop of a processor stress, which returns an empty
 * status, each body goes straight to one throwing helper and touches none of its arguments. A
 * refusal therefore travels as an exception and not as an event in the returned Status: code that
 * only inspects the status never gets that far.
 */
#include "tc/thermal/devices/deviceoperations.h"

#include <stdexcept>

namespace thermalbench {

namespace {

// The [[noreturn]] mark is what lets the Status bodies below end without a return statement. This
// function must keep throwing on every path, because a return from it would let those callers run
// off their end, which is undefined behaviour.
[[noreturn]] void refuse(const char* operation) {
  // The std::string around the prefix makes the + a string concatenation, since two character
  // pointers cannot be added. For example, refuse("isOn") throws with the text
  // "DeviceOperations::isOn not supported".
  throw std::domain_error(std::string("DeviceOperations::") + operation + " not supported");
}

}  // namespace

// The operation's name is passed as a hand-written literal, so renaming a method means changing
// its literal too; the compiler does not notice a mismatch.
Status DeviceOperations::getPowerSupplyDeviceRecords(std::vector<PowerSupply>&) { refuse("getPowerSupplyDeviceRecords"); }
Status DeviceOperations::getPowerSupplyDeviceStatus(const std::string&, bool&) { refuse("getPowerSupplyDeviceStatus"); }
Status DeviceOperations::getSensorReading(const unsigned short, const unsigned char, double&) { refuse("getSensorReading"); }
Status DeviceOperations::getSensorLowerThreshold(const unsigned char, const unsigned char, Optional<unsigned char>&) {
  refuse("getSensorLowerThreshold");
}
Status DeviceOperations::getSensorUpperThreshold(const unsigned char, const unsigned char, Optional<unsigned char>&) {
  refuse("getSensorUpperThreshold");
}
Status DeviceOperations::getFanStatus(const std::string&, bool&) { refuse("getFanStatus"); }
Status DeviceOperations::setFanBlowout(bool) { refuse("setFanBlowout"); }
Status DeviceOperations::getHostPWRMicroVersion(std::string&) { refuse("getHostPWRMicroVersion"); }
Status DeviceOperations::getHostPWRMicroType(std::string&) { refuse("getHostPWRMicroType"); }
Status DeviceOperations::stressProcessor() { refuse("stressProcessor"); }
// A stop is harmless for a device that never stresses anything, so it reports success with an
// empty status; a caller can send it to any kind without catching std::domain_error.
Status DeviceOperations::stopStressProcessor() { return Status(); }
Status DeviceOperations::getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>&) {
  refuse("getPowerMeterDeviceRecords");
}
Status DeviceOperations::getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>&) {
  refuse("getTemperatureSensorDeviceRecords");
}
Status DeviceOperations::getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>&) {
  refuse("getFanSensorDeviceRecords");
}
// The duty is taken by non-const reference, so callers need a variable rather than a literal, and
// an override has to repeat that exact parameter type.
Status DeviceOperations::setQuenmoorFanPWM(unsigned char&) { refuse("setQuenmoorFanPWM"); }
Status DeviceOperations::getQuenmoorPowerCAPMode(unsigned short&) { refuse("getQuenmoorPowerCAPMode"); }
Status DeviceOperations::getQuenmoorPowerCAPOverride(unsigned short&) { refuse("getQuenmoorPowerCAPOverride"); }
Status DeviceOperations::setQuenmoorPowerCAPMode(const unsigned short&) { refuse("setQuenmoorPowerCAPMode"); }
Status DeviceOperations::setQuenmoorPowerCAPOverride(const unsigned short&) { refuse("setQuenmoorPowerCAPOverride"); }
Status DeviceOperations::getBMC_Name(std::string&) { refuse("getBMC_Name"); }
Status DeviceOperations::getUID_Name(std::string&) { refuse("getUID_Name"); }
Status DeviceOperations::getInternalHealthLED_Name(std::string&) { refuse("getInternalHealthLED_Name"); }
Status DeviceOperations::getDSI_Support(std::string&) { refuse("getDSI_Support"); }
Status DeviceOperations::getI2C_Bus(std::string&) { refuse("getI2C_Bus"); }
Status DeviceOperations::getI2C_Address(std::string&) { refuse("getI2C_Address"); }
Status DeviceOperations::oneWireReset(unsigned char, unsigned char) { refuse("oneWireReset"); }
Status DeviceOperations::oneWireSkipROM(unsigned char, unsigned char) { refuse("oneWireSkipROM"); }
Status DeviceOperations::oneWireReadMemory(unsigned char, unsigned char) { refuse("oneWireReadMemory"); }
Status DeviceOperations::oneWireSetTargetAddress(unsigned char, unsigned char, unsigned char) {
  refuse("oneWireSetTargetAddress");
}
Status DeviceOperations::oneWireReadByte(unsigned char, unsigned char) { refuse("oneWireReadByte"); }
Status DeviceOperations::oneWireSetReadPointer(unsigned char, unsigned char, unsigned char&) {
  refuse("oneWireSetReadPointer");
}
Status DeviceOperations::getInternalHealthLED_DeviceRecord(InternalHealthLED_DeviceRecord&) {
  refuse("getInternalHealthLED_DeviceRecord");
}
Status DeviceOperations::setState(unsigned char) { refuse("setState"); }
Status DeviceOperations::getUID_DeviceRecord(UID_DeviceRecord&) { refuse("getUID_DeviceRecord"); }
Status DeviceOperations::blinkState(bool) { refuse("blinkState"); }
Status DeviceOperations::isOn(bool&) { refuse("isOn"); }

// Overriding the reading or the thresholds does not bring this conversion along: a kind that wants
// raw limits compared with its readings has to override it as well.
Status DeviceOperations::convertSensorReading(const unsigned short, const unsigned char, const unsigned char, double&) {
  refuse("convertSensorReading");
}
Status DeviceOperations::getSensorUnits(const unsigned short, const unsigned char, unsigned char&) {
  refuse("getSensorUnits");
}

}  // namespace thermalbench
