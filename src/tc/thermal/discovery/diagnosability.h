// Whether a discovered device can be diagnosed, decided by discovery from its type and properties.
#pragma once

#include <boost/noncopyable.hpp>

class DiscoveredDevice;

class DeviceDiagnosabilityEvaluator : private boost::noncopyable {
 public:
  virtual ~DeviceDiagnosabilityEvaluator() = default;
  virtual bool isDiagnosable(const DiscoveredDevice& device) const = 0;
};

namespace thermalbench {

// Only a power slot whose supply is of feature class 1, 3, 4 or 128 can be diagnosed.
class ThermalbenchDeviceDiagnosabilityEvaluator : public DeviceDiagnosabilityEvaluator {
 public:
  bool isDiagnosable(const DiscoveredDevice& device) const override;
};

}  // namespace thermalbench
