// What the kinds read over IPMI sensors share: one sensor's reading and its two thresholds, each through
// the kind's IPMI path, which is never touched when it failed to set itself up.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/devices/ipmiaccess.h"
#include "tc/thermal/devices/tracedstatus.h"

namespace thermalbench {

class IPMI_SensorDeviceOperations : public DeviceOperations {
 public:
  Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& reading) override;
  Status getSensorLowerThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                 Optional<unsigned char>& threshold) override;
  Status getSensorUpperThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                 Optional<unsigned char>& threshold) override;
  // A raw byte of the sensor (a threshold) in its unit, by the factors of its record.
  Status convertSensorReading(const unsigned short recordID, const unsigned char sensorNumber, const unsigned char raw,
                              double& value) override;
  Status getSensorUnits(const unsigned short recordID, const unsigned char sensorNumber, unsigned char& units) override;

 protected:
  // `className` begins every trace line of the kind ("thermalbench::FanDeviceOperations").
  explicit IPMI_SensorDeviceOperations(std::string className) : className_(std::move(className)) {}

  // Entry line, the guarded work, exit line: the operation status convention.
  template <typename Body>
  Status operation(const char* signature, const std::string& name, const std::string& details, Body body);
  // The same with `call` run on the IPMI operations when the path is usable.
  template <typename Call>
  Status ipmiOperation(const char* signature, const std::string& name, const std::string& details, Call call) {
    return operation(signature, name, details, [&](Status& result) { ipmi_.run(result, call); });
  }
  void traceEntry(const std::string& name, const std::string& details = "") const;
  void traceExit(const std::string& name, const std::string& details = "") const;

  IpmiAccess ipmi_;

 private:
  std::string className_;
};

template <typename Body>
Status IPMI_SensorDeviceOperations::operation(const char* signature, const std::string& name,
                                              const std::string& details, Body body) {
  return tracedStatus(className_.c_str(), name.c_str(), signature, body, [](Status&) {}, details);
}

}  // namespace thermalbench
