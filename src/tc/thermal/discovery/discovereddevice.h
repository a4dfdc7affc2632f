// One device that discovery found: its identifier, its type and its named property values, and the
// repository's reads of devices and their associations.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/devicetype.h"
#include "tc/thermal/err/eventstatus.h"

class PropertyPath;

// The values that stand for a property discovery could not read; compared by their current text.
extern std::string notAvailableValueText;
extern std::string invalidValueText;

class Property {
 public:
  // std::invalid_argument for an empty name; a path's name is its formatted text.
  Property(const std::string& name, const std::string& value,
           const std::vector<EventStatus>& eventStatuses = std::vector<EventStatus>());
  Property(const PropertyPath& path, const std::string& value,
           const std::vector<EventStatus>& eventStatuses = std::vector<EventStatus>());
  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }
  const std::vector<EventStatus>& getEventStatuses() const { return eventStatuses_; }
  // Names and values; the events are not compared.
  bool operator==(const Property& other) const { return name_ == other.name_ && value_ == other.value_; }
  bool operator!=(const Property& other) const { return !(*this == other); }

 private:
  std::string name_;
  std::string value_;
  std::vector<EventStatus> eventStatuses_;
};

class DiscoveredDevice {
 public:
  // std::invalid_argument for an empty identifier.
  DiscoveredDevice(const std::string& identifier, const DeviceType& type, const std::vector<Property>& properties);
  const std::string& getIdentifier() const { return identifier_; }
  DeviceType getType() const { return type_; }
  const std::vector<Property>& getProperties() const { return properties_; }
  bool hasProperty(const std::string& name) const { return find(name) != nullptr; }
  // The first property of the name decides: false when there is none or its value marks it unread.
  bool hasUsablePropertyValue(const std::string& name) const;
  // The first property's value; std::invalid_argument when there is none.
  std::string getPropertyValue(const std::string& name) const;
  // Every property's events, in property order.
  std::vector<EventStatus> getPropertyEventStatuses() const;
  // Identifiers, types and properties (by name and value, in order).
  bool operator==(const DiscoveredDevice& other) const;
  bool operator!=(const DiscoveredDevice& other) const { return !(*this == other); }

 private:
  const Property* find(const std::string& name) const;

  std::string identifier_;
  DeviceType type_;
  std::vector<Property> properties_;
};

class DiscoveryRepository : private boost::noncopyable {
 public:
  virtual ~DiscoveryRepository() = default;
  // std::domain_error when a device of the identifier is already held.
  virtual void addDiscoveredDevice(const DiscoveredDevice& device) = 0;
  virtual bool hasDiscoveredDevice(const std::string& identifier) const = 0;
  // A copy; std::domain_error when the repository holds no such device.
  virtual DiscoveredDevice getDiscoveredDevice(const std::string& identifier) const = 0;
  // In insertion order.
  virtual std::vector<std::string> getDeviceIdentifiers() const = 0;
  virtual void associate(const std::string& parent, const std::string& child) = 0;
  // In the order the associations were made; empty for a device without parents or not held.
  virtual std::vector<std::string> getParents(const std::string& identifier) const = 0;
  virtual std::vector<std::string> getChildren(const std::string& identifier) const = 0;
  // The devices of the type whose first property of each required name has the required value.
  virtual std::vector<std::string> findDeviceIdentifiers(const DeviceType& type,
                                                         const std::vector<Property>& required) const = 0;
  // Exchanges the whole contents; std::bad_cast for a repository of another kind.
  virtual void swap(DiscoveryRepository& other) = 0;
};
