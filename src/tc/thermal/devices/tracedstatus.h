// The frame of a device operation: its entry line, its work under the status guard, what it decides from
// the guarded work's outcome, and its exit line. The lines name the operation within its class, as
// "thermalbench::UID_DeviceOperations::isOn".
#pragma once

#include <string>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/statusguard.h"

namespace thermalbench {

// `details` ends both lines: the operation's arguments (" : recordID=3 , sensorNumber=12").
template <typename Body, typename After>
Status tracedStatus(const char* className, const char* operation, const char* signature, Body&& body, After&& after,
                    const std::string& details = "") {
  const std::string function = std::string(className) + "::" + operation;
  dbg::traceEntry(className, function, details);
  Status result = err::guardedStatus(signature, body);
  after(result);
  dbg::traceExit(className, function, details);
  return result;
}

template <typename Body>
Status tracedStatus(const char* className, const char* operation, const char* signature, Body&& body) {
  return tracedStatus(className, operation, signature, body, [](Status&) {});
}

}  // namespace thermalbench
