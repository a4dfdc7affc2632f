/*
 * Decides in two steps: the device type must match, then the first property stored under the
 * access group's path must hold one of four exact texts. Usability is tested before the value is
 * read, because reading an absent property throws.
 */
#include "tc/thermal/discovery/diagnosability.h"

#include <ostream>
#include <string>

#include "tc/thermal/base/propertypath.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"
#include "tc/thermal/discovery/discovereddevice.h"

namespace thermalbench {

namespace {

const int powerSlotType = 27;

}  // namespace

bool ThermalbenchDeviceDiagnosabilityEvaluator::isDiagnosable(const DiscoveredDevice& device) const {
  if (device.getType() != powerSlotType) return false;
  PropertyPath path(propertyNames::powerSupplyAccessInfo);
  const std::string name = path.append(propertyNames::powerSupplyFeatureClassValue).getText();
  if (!device.hasUsablePropertyValue(name)) return false;
  const std::string value = device.getPropertyValue(name);
  // The comparison is of text, not of numbers, so "01" or "1 " matches nothing.
  for (const char* featureClass : {"1", "3", "4", "128"})
    if (value == featureClass) {
      dbg::traceStream() << " psFeatureClassValue: " << value << std::endl;
      return true;
    }
  return false;
}

}  // namespace thermalbench
