// What every kind's property operations share: the lookup of a requested name in the kind's own table of
// property names, the trace lines of each call, the "UNSUPPORTED" answer for a name the kind does not
// know, and the text forms of the values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/properties/devicepropertyoperations.h"

namespace thermalbench {

class NamedPropertyOperations : public DevicePropertyOperations {
 public:
  // The name (empty value and status) of a grouped property; the device is not asked.
  Property getProperty(const FullPropertyName& fullPropertyName) override;
  Property getProperty(const std::string& groupName, const PropertyName& propertyName) override;
  // The first row whose name formats to the requested one answers; "UNSUPPORTED" with "0" when none does.
  Property getProperty(const PropertyName& propertyName) override;

 protected:
  struct Row {
    const PropertyName& name;
    std::function<Property()> getter;
  };
  explicit NamedPropertyOperations(const std::string& className) : className_(className) {}
  // The kind's rows, in lookup order.
  virtual std::vector<Row> rows() = 0;
  // A value that needs no device: its property carries no event.
  static Row plainRow(const PropertyName& name, std::function<std::string()> value);
  // The text a device read leaves, or `failureText` when its status holds a failure; the status goes along.
  static Property textFromDevice(const PropertyName& name, const std::function<Status(std::string&)>& read,
                                 const std::string& failureText);

 private:
  std::string className_;
};

// The value texts of every kind's properties.
namespace propertyText {

// Unsigned decimal digits.
std::string decimal(unsigned int value);
// The C library's "%.17g": 36.1 gives 36.100000000000001.
std::string generalReal(double value);
// Fixed notation with one digit after the point: 45 gives 45.0.
std::string oneDecimal(double value);
std::string yesNo(bool flag);
// The text, or "(Not Available)" when it is empty.
std::string orNotAvailable(const std::string& text);

}  // namespace propertyText

}  // namespace thermalbench
