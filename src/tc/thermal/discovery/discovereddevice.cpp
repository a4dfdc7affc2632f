/*
 * Keeps a device's properties as an ordered list and answers every lookup by name through one
 * linear search, so the first of several equal names wins. The usability test and the value read
 * share that search and therefore judge the same property. Constructors refuse empty names and
 * identifiers, so a lookup of an empty name finds nothing.
 */
#include "tc/thermal/discovery/discovereddevice.h"

#include <stdexcept>

#include "tc/thermal/base/propertypath.h"

std::string notAvailableValueText = "(Not Available)";
std::string invalidValueText = "(Invalid)";

Property::Property(const std::string& name, const std::string& value, const std::vector<EventStatus>& eventStatuses)
    : name_(name), value_(value), eventStatuses_(eventStatuses) {
  if (name_.empty()) throw std::invalid_argument("Empty name passed to Property constructor");
}

// Delegating puts a path that formats to empty text through the same check as a plain name.
Property::Property(const PropertyPath& path, const std::string& value, const std::vector<EventStatus>& eventStatuses)
    : Property(path.getText(), value, eventStatuses) {}

DiscoveredDevice::DiscoveredDevice(const std::string& identifier, const DeviceType& type,
                                   const std::vector<Property>& properties)
    : identifier_(identifier), type_(type), properties_(properties) {
  if (identifier_.empty())
    throw std::invalid_argument("Empty device identifier passed to DiscoveredDevice constructor");
}

// The pointer refers into properties_, so it must not outlive the device or an assignment to it.
const Property* DiscoveredDevice::find(const std::string& name) const {
  for (const Property& property : properties_)
    if (property.getName() == name) return &property;
  return nullptr;
}

bool DiscoveredDevice::hasUsablePropertyValue(const std::string& name) const {
  const Property* property = find(name);
  // Only the two marks are refused; an empty value counts as usable.
  return property && property->getValue() != notAvailableValueText && property->getValue() != invalidValueText;
}

std::string DiscoveredDevice::getPropertyValue(const std::string& name) const {
  if (const Property* property = find(name)) return property->getValue();
  throw std::invalid_argument("DiscoveredDevice::getPropertyValue(): propertyName '" + name +
                              "' not found for device " + identifier_);
}

std::vector<EventStatus> DiscoveredDevice::getPropertyEventStatuses() const {
  std::vector<EventStatus> events;
  for (const Property& property : properties_)
    events.insert(events.end(), property.getEventStatuses().begin(), property.getEventStatuses().end());
  return events;
}

bool DiscoveredDevice::operator==(const DiscoveredDevice& other) const {
  return identifier_ == other.identifier_ && type_.getID() == other.type_.getID() &&
         properties_ == other.properties_;
}
