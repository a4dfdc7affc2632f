// What the device-operations classes share beyond the status guard: appending one call's events to the
// result, refusing an empty dependency, and the set-up status of their IPMI operations.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"

namespace IPMI {
class IPMI_Operations;
class IPMI_OperationsFactory;
}  // namespace IPMI

namespace thermalbench {

inline void appendStatus(Status& to, const Status& events) { to.insert(to.end(), events.begin(), events.end()); }

// The pointer, or err::SoftwareAssertionError "Invalid <name> pointer in <className> ctor." thrown by the
// constructor.
template <typename T>
boost::shared_ptr<T> requiredPointer(boost::shared_ptr<T> pointer, const std::string& className, const char* name) {
  if (!pointer)
    throw err::SoftwareAssertionError("thermalbench::" + className + "::" + className,
                                      std::string("Invalid ") + name + " pointer in " + className + " ctor.");
  return pointer;
}

// Why IPMI cannot be used: the factory's failure to make the operations, then the operations' own
// failure to find a transport; empty when it can.
Status ipmiSetUpStatus(IPMI::IPMI_OperationsFactory& factory,
                       const boost::shared_ptr<IPMI::IPMI_Operations>& operations);

}  // namespace thermalbench
