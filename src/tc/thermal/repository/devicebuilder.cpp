/*
 * Collects properties under a stack of open groups and hands them over as one device. Each name is
 * prefixed with the open groups, so that full path decides whether a property is a duplicate.
 * Opened groups must be closed before the device is requested.
 */
#include "tc/thermal/repository/devicebuilder.h"

#include <stdexcept>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/debug/debugstreams.h"

void DiscoveredDeviceBuilderImpl::addProperty(const std::string& name, const std::string& value) {
  addProperty(name, value, std::vector<EventStatus>());
}

void DiscoveredDeviceBuilderImpl::addProperty(const std::string& name, const std::string& value,
                                              const std::vector<EventStatus>& eventStatuses) {
  const std::string context = "DiscoveredDeviceBuilderImpl::addProperty()";
  // Checks the bare name before anything is stored, so a refused property leaves the builder as it
  // was.
  validatePropertyName(name, context);
  std::string fullName;
  for (const std::string& group : groups_) fullName += group + "/";
  fullName += name;
  // Compares the full path, so "UNSUPPORTED" is dropped only outside any group; inside "fans" it
  // is stored as "fans/UNSUPPORTED".
  if (fullName == "UNSUPPORTED") {
    dbg::infoStream() << context << " : property is not supported. So will not be added to the device " << std::endl;
    return;
  }
  for (const Property& property : properties_)
    if (property.getName() == fullName)
      throw std::invalid_argument(context + " : attempting to add property that already exists for " + name);
  std::string stored = value;
  // Failure comes first, so a failed read with an empty value is marked invalid, not unavailable.
  if (containsFailure(eventStatuses)) {
    dbg::infoStream() << context << " : FAILURE event occurred while retrieving property '" << fullName << "'"
                      << std::endl;
    stored = invalidValueText;
  } else if (value.empty()) {
    dbg::infoStream() << context << " : empty value for property '" << fullName << "'" << std::endl;
    stored = notAvailableValueText;
  } else {
    dbg::traceStream() << context << " : value for property '" << fullName << "' = '" << value << "'" << std::endl;
  }
  // The events are kept even when a marker replaced the value.
  properties_.emplace_back(fullName, stored, eventStatuses);
}

void DiscoveredDeviceBuilderImpl::endGroup() {
  if (groups_.empty())
    throw std::domain_error("DiscoveredDeviceBuilderImpl::endGroup() : no property group available to end.");
  // Closes the innermost group only.
  groups_.pop_back();
}

DiscoveredDevice DiscoveredDeviceBuilderImpl::getDiscoveredDevice() const {
  if (!groups_.empty())
    throw std::domain_error("DiscoveredDeviceBuilderImpl::getDiscoveredDevice() : property group [" + groups_.back() +
                            "] started but not ended.");
  return DiscoveredDevice(identifier_, type_, properties_);
}
