// One device that discovery found: its identifier, its type and its named property values, and the
// repository's reads of devices and their parents.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/devicetype.h"

// The values that stand for a property discovery could not read; compared by their current text.
extern std::string notAvailableValueText;
extern std::string invalidValueText;

class Property {
 public:
  // std::invalid_argument for an empty name.
  Property(const std::string& name, const std::string& value);
  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};

class DiscoveredDevice {
 public:
  // std::invalid_argument for an empty identifier.
  DiscoveredDevice(const std::string& identifier, const DeviceType& type, const std::vector<Property>& properties);
  const std::string& getIdentifier() const { return identifier_; }
  DeviceType getType() const { return type_; }
  // The first property of the name decides: false when there is none or its value marks it unread.
  bool hasUsablePropertyValue(const std::string& name) const;
  // The first property's value; std::invalid_argument when there is none.
  std::string getPropertyValue(const std::string& name) const;

 private:
  const Property* find(const std::string& name) const;

  std::string identifier_;
  DeviceType type_;
  std::vector<Property> properties_;
};

class DiscoveryRepository : private boost::noncopyable {
 public:
  virtual ~DiscoveryRepository() = default;
  // A copy; std::domain_error when the repository holds no such device.
  virtual DiscoveredDevice getDiscoveredDevice(const std::string& identifier) const = 0;
  // In the order the associations were made; empty for a device without parents or not held.
  virtual std::vector<std::string> getParents(const std::string& identifier) const = 0;
};
