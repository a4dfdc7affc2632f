// What the identification reports of one device: each property of the device's reported list, read by
// name from the device's operations or its discovery record, with the status of the read beside it.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/base/propertypath.h"
#include "tc/thermal/discovery/discovereddevice.h"

// A grouped property's full name is its path.
using FullPropertyName = PropertyPath;

class DevicePropertyOperations : private boost::noncopyable {
 public:
  virtual ~DevicePropertyOperations() = default;
  virtual Property getProperty(const FullPropertyName& fullPropertyName) = 0;
  virtual Property getProperty(const std::string& groupName, const PropertyName& propertyName) = 0;
  // Read afresh on every call; a name the kind does not know gives "UNSUPPORTED" with the value "0".
  virtual Property getProperty(const PropertyName& propertyName) = 0;
};
