/*
 * Carries each sensor request to the IPMI operations and hands the outcome back as a Status. Every
 * sensor method here builds a details text from its arguments and passes a lambda to
 * ipmiOperation, which runs it through ipmi_ inside the traced and guarded frame. Results come
 * back through the reference parameters, failures through the Status. The path in ipmi_ is opened
 * by the derived class, as TemperatureSensorDeviceOperations does in its constructor.
 */
#include "tc/thermal/devices/sensordeviceoperations.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/statusguard.h"

namespace thermalbench {

namespace {

// std::to_string promotes the unsigned char to int, so the numbers appear as digits and not as
// characters: 12 and 7 give " : sensorNumber=12 , entityID=7".
std::string sensorDetails(unsigned char sensorNumber, unsigned char entityID) {
  return " : sensorNumber=" + std::to_string(sensorNumber) + " , entityID=" + std::to_string(entityID);
}

}  // namespace

// Joins class and method by hand for code that runs outside operation(), such as a constructor,
// which has no Status to return. The text has the same form as the one tracedStatus builds.
void IPMI_SensorDeviceOperations::traceEntry(const std::string& name, const std::string& details) const {
  dbg::traceEntry(className_, className_ + "::" + name, details);
}

void IPMI_SensorDeviceOperations::traceExit(const std::string& name, const std::string& details) const {
  dbg::traceExit(className_, className_ + "::" + name, details);
}

Status IPMI_SensorDeviceOperations::getSensorReading(const unsigned short recordID, const unsigned char sensorNumber,
                                                     double& reading) {
  // __PRETTY_FUNCTION__ has to be expanded here: inside ipmiOperation it would name that helper
  // instead of this method.
  return ipmiOperation(__PRETTY_FUNCTION__, "getSensorReading",
                       " : recordID=" + std::to_string(recordID) + " , sensorNumber=" + std::to_string(sensorNumber),
                       [&](IPMI::IPMI_Operations& ipmi) { return ipmi.getSensorReading(recordID, sensorNumber, reading); });
}

Status IPMI_SensorDeviceOperations::getSensorLowerThreshold(const unsigned char sensorNumber,
                                                            const unsigned char entityID,
                                                            Optional<unsigned char>& threshold) {
  return ipmiOperation(__PRETTY_FUNCTION__, "getSensorLowerThreshold", sensorDetails(sensorNumber, entityID),
                       [&](IPMI::IPMI_Operations& ipmi) {
                         return ipmi.getSensorLowerThreshold(sensorNumber, entityID, threshold);
                       });
}

Status IPMI_SensorDeviceOperations::getSensorUpperThreshold(const unsigned char sensorNumber,
                                                            const unsigned char entityID,
                                                            Optional<unsigned char>& threshold) {
  return ipmiOperation(__PRETTY_FUNCTION__, "getSensorUpperThreshold", sensorDetails(sensorNumber, entityID),
                       [&](IPMI::IPMI_Operations& ipmi) {
                         return ipmi.getSensorUpperThreshold(sensorNumber, entityID, threshold);
                       });
}

Status IPMI_SensorDeviceOperations::convertSensorReading(const unsigned short recordID, const unsigned char sensorNumber,
                                                         const unsigned char raw, double& value) {
  // The conversion call gets the record and the raw byte; sensorNumber goes into the trace lines
  // alone.
  return ipmiOperation(__PRETTY_FUNCTION__, "convertSensorReading",
                       " : recordID=" + std::to_string(recordID) + " , sensorNumber=" + std::to_string(sensorNumber) +
                           " , raw=" + std::to_string(raw),
                       [&](IPMI::IPMI_Operations& ipmi) { return ipmi.convertSensorReading(recordID, raw, value); });
}

Status IPMI_SensorDeviceOperations::getSensorUnits(const unsigned short recordID, const unsigned char sensorNumber,
                                                   unsigned char& units) {
  return ipmiOperation(__PRETTY_FUNCTION__, "getSensorUnits",
                       " : recordID=" + std::to_string(recordID) + " , sensorNumber=" + std::to_string(sensorNumber),
                       [&](IPMI::IPMI_Operations& ipmi) { return ipmi.getSensorUnits(recordID, units); });
}

}  // namespace thermalbench
