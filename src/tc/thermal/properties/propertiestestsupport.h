// Helpers of the property-operations tests: device operations whose answers the test sets, counting the
// device calls, and the trace tier caught in a string.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/properties/devicepropertyoperations.h"

namespace propertytest {

// One answer of a device operation: what it hands back and the events it returns.
struct Answer {
  double number = 0;
  bool hasByte = false;
  unsigned char byte = 0;
  std::string text;
  thermalbench::Status status;
};

inline const EventStatus failure(301, failureCategory);
inline const EventStatus warning(268, warningCategory);
inline const EventStatus information(17, informationCategory);

class AnsweringDevice : public thermalbench::DeviceOperations {
 public:
  thermalbench::Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber,
                                        double& reading) override {
    calls.push_back("reading " + std::to_string(recordID) + " " + std::to_string(sensorNumber));
    reading = answer.number;
    return answer.status;
  }
  thermalbench::Status getSensorLowerThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                               Optional<unsigned char>& threshold) override {
    return threshold_("lower", sensorNumber, entityID, threshold);
  }
  thermalbench::Status getSensorUpperThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                               Optional<unsigned char>& threshold) override {
    return threshold_("upper", sensorNumber, entityID, threshold);
  }
  thermalbench::Status getHostPWRMicroVersion(std::string& version) override { return text_("version", version); }
  thermalbench::Status getHostPWRMicroType(std::string& type) override { return text_("type", type); }
  thermalbench::Status getI2C_Bus(std::string& bus) override { return text_("bus", bus); }
  thermalbench::Status getI2C_Address(std::string& address) override { return text_("address", address); }

  Answer answer;
  std::vector<std::string> calls;

 private:
  thermalbench::Status threshold_(const std::string& which, unsigned char sensorNumber, unsigned char entityID,
                                  Optional<unsigned char>& threshold) {
    calls.push_back(which + " " + std::to_string(sensorNumber) + " " + std::to_string(entityID) +
                    (threshold.hasValue() ? " given a value" : ""));
    if (answer.hasByte) threshold = answer.byte;
    return answer.status;
  }
  thermalbench::Status text_(const std::string& which, std::string& text) {
    calls.push_back(which + (text.empty() ? "" : " given " + text));
    text = answer.text;
    return answer.status;
  }
};

// The keys of the events, in order.
inline std::vector<std::uint64_t> keys(const thermalbench::Status& status) {
  std::vector<std::uint64_t> result;
  for (const EventStatus& event : status) result.push_back(event.getKey());
  return result;
}

// One read of a text from the device: what the device leaves and returns, the value and the one call.
struct TextReadCase {
  const char* what;
  const PropertyName& name;
  std::string text;
  thermalbench::Status status;
  std::string value;
  std::string call;
};

typedef std::function<boost::shared_ptr<DevicePropertyOperations>(boost::shared_ptr<thermalbench::DeviceOperations>)>
    PropertyOperationsMaker;

// Each case on fresh objects: the property's name and value, every event of the read, one device call.
inline void expectTextReads(const PropertyOperationsMaker& make, const std::vector<TextReadCase>& cases) {
  for (const TextReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const boost::shared_ptr<AnsweringDevice> device(new AnsweringDevice);
    device->answer.text = c.text;
    device->answer.status = c.status;
    const Property property = make(device)->getProperty(c.name);
    EXPECT_EQ(property.getName(), c.name.getName());
    EXPECT_EQ(property.getValue(), c.value);
    EXPECT_EQ(keys(property.getEventStatuses()), keys(c.status));
    EXPECT_EQ(device->calls, std::vector<std::string>{c.call});
  }
}

class CaughtTrace {
 public:
  CaughtTrace() { dbg::setDestination(dbg::traceTier, &text_); }
  ~CaughtTrace() { dbg::setDestination(dbg::traceTier, nullptr); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

}  // namespace propertytest
