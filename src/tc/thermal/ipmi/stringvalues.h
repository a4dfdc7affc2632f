// The display texts of the IPMI code sets the sensor walk shows (completion codes, entities, sensor
// types, units) and the component's fixed critical thresholds by entity, each one table per process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tc/thermal/base/optional.h"

namespace IPMI {

class StringValues {
 public:
  // A code without a text gives "No string value for ..." and the code.
  static std::string getCompletionCode(unsigned char code);
  static std::string getEntityId(unsigned char code);
  static std::string getSensorType(unsigned char code);
  static std::string getSensorUnit(unsigned char code);
  static unsigned char sensorEntityCount();

 private:
  StringValues();
  static const StringValues& instance();
  std::map<unsigned char, std::string> completionCodes_;
  std::vector<std::string> entityIds_;
  std::vector<std::string> sensorTypes_;
  std::vector<std::string> sensorUnits_;
};

// Lower critical 10 for every entity with a text; no upper ones.
class ConstantThresholdValues {
 public:
  static Optional<unsigned char> getLowerThresholdsByEntityID(unsigned char entityID);
  static Optional<unsigned char> getUpperThresholdsByEntityID(unsigned char entityID);

 private:
  ConstantThresholdValues();
  static const ConstantThresholdValues& instance();
  std::map<unsigned char, Optional<unsigned char>> lower_;
  std::map<unsigned char, Optional<unsigned char>> upper_;
};

}  // namespace IPMI
