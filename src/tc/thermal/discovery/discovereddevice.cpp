#include "tc/thermal/discovery/discovereddevice.h"

#include <stdexcept>

std::string notAvailableValueText = "(Not Available)";
std::string invalidValueText = "(Invalid)";

Property::Property(const std::string& name, const std::string& value) : name_(name), value_(value) {
  if (name_.empty()) throw std::invalid_argument("Empty name passed to Property constructor");
}

DiscoveredDevice::DiscoveredDevice(const std::string& identifier, const DeviceType& type,
                                   const std::vector<Property>& properties)
    : identifier_(identifier), type_(type), properties_(properties) {
  if (identifier_.empty())
    throw std::invalid_argument("Empty device identifier passed to DiscoveredDevice constructor");
}

const Property* DiscoveredDevice::find(const std::string& name) const {
  for (const Property& property : properties_)
    if (property.getName() == name) return &property;
  return nullptr;
}

bool DiscoveredDevice::hasUsablePropertyValue(const std::string& name) const {
  const Property* property = find(name);
  return property && property->getValue() != notAvailableValueText && property->getValue() != invalidValueText;
}

std::string DiscoveredDevice::getPropertyValue(const std::string& name) const {
  if (const Property* property = find(name)) return property->getValue();
  throw std::invalid_argument("DiscoveredDevice::getPropertyValue(): propertyName '" + name +
                              "' not found for device " + identifier_);
}
