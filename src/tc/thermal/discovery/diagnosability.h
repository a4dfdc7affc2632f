// Whether a discovered device can be diagnosed, decided by discovery from its type and properties.
#pragma once

#include <boost/noncopyable.hpp>

class DiscoveredDevice;

class DeviceDiagnosabilityEvaluator : private boost::noncopyable {
 public:
  virtual ~DeviceDiagnosabilityEvaluator() = default;
  virtual bool isDiagnosable(const DiscoveredDevice& device) const = 0;
};
