// The cooling checks: one temperature sensor against its band, one fan's own verdict, and all fans at
// full speed for the operator's ear.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/modules/testinterfaces.h"

class TestParameters;
class TimeOperations;

namespace thermalbench {

// Fails with event 271 when the reading lies below the test's lower threshold or above the sensor's own
// upper one, taken in the reading's unit.
class TemperatureSensorCheckTestAlgorithm : public TestAlgorithm {
 public:
  // The parameters are the caller's and are read in run.
  TemperatureSensorCheckTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                      const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const TestParameters& parameters_;
};

class FanStatusTestAlgorithm : public TestAlgorithm {
 public:
  FanStatusTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations, const TestParameters& parameters);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const TestParameters& parameters_;
};

// Interactive: the fans are switched back before the operator is asked, whatever the switching reported.
class FanAudibleTestAlgorithm : public TestAlgorithm {
 public:
  FanAudibleTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                          boost::shared_ptr<TimeOperations> timeOperations);
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  boost::shared_ptr<TimeOperations> timeOperations_;
};

}  // namespace thermalbench
