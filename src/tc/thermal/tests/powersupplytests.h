// The power supply tests: one supply's own verdict, the operator-driven hot plug of every redundant
// supply, and the operator's look at a supply's LED.
#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/modules/testinterfaces.h"

class TestParameters;
class TimeOperations;

namespace thermalbench {

class PowerSupplyStatusTestAlgorithm : public TestAlgorithm {
 public:
  PowerSupplyStatusTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                 const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const TestParameters& parameters_;
};

// For every redundant AC supply of a list of two or more, the operator cuts its input, pulls it and puts
// it back; each change must show within "delayInSeconds" one-second looks at the supplies.
class PowerSupplyHotPlugTestAlgorithm : public TestAlgorithm {
 public:
  // The time operations are the caller's and outlive the algorithm.
  PowerSupplyHotPlugTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations, TimeOperations& timeOperations,
                                  const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  // True once a fresh list shows the supply of this label meeting the condition; every read's events go
  // to the result. Each second is waited in slices told to the host, so a cancel ends the wait.
  bool waitFor(UI_Facade& facade, const std::string& label, unsigned int seconds,
               const std::function<bool(const PowerSupply&)>& met, Status& result);

  boost::shared_ptr<DeviceOperations> deviceOperations_;
  TimeOperations& timeOperations_;
  const TestParameters& parameters_;
};

// Touches no hardware: the operator's answer is the verdict.
class PowerSupplyLEDVerifyTestAlgorithm : public TestAlgorithm {
 public:
  explicit PowerSupplyLEDVerifyTestAlgorithm(const TestParameters& parameters) : parameters_(parameters) {}
  void run(UI_Facade& facade) override;

 private:
  const TestParameters& parameters_;
};

}  // namespace thermalbench
