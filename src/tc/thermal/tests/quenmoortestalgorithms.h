// The power-management microcontroller's fan-duty and power-cap tests. Both leave the microcontroller as
// they found it: the fans back at duty 0 once a duty was set, the power-cap mode and override written
// back as they were read, on every way out of a run.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/modules/testinterfaces.h"

#include "tc/thermal/devices/deviceoperations.h"

class TimeOperations;

namespace thermalbench {

// Sets the fans to the `percentage` duty, holds it `delayInSeconds` on the time operations' clock, then
// sets duty 0. The hold hears a cancel within a slice, and the cancel too sets duty 0 before it passes on.
class QuenmoorPWMTestAlgorithm : public TestAlgorithm {
 public:
  // err::SoftwareAssertionError for a null device operations; the other two must outlive the algorithm.
  QuenmoorPWMTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations, TimeOperations& timeOperations,
                           const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  TimeOperations& timeOperations_;
  const TestParameters& parameters_;
};

// Writes power-cap mode 1 and override 200 and reads them back: a run passes when every call succeeds
// and the read-back shows both (event 10 when it does not, 202 when a call failed).
class QuenmoorPowerCAPModeTestAlgorithm : public TestAlgorithm {
 public:
  QuenmoorPowerCAPModeTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                    const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
};

// The cap a killed power cap run found is written back, while the controller still holds, in each word,
// that cap or the test's; a cap set since the kill stays and the stale one kept goes. Nothing is asked
// without a kept cap; a read or write that fails leaves it kept for the next run.
Status putBackLeftPowerCap(DeviceOperations& devices);

}  // namespace thermalbench
