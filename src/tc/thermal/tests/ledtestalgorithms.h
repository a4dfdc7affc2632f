// The indicator LED tests. The internal health LED test shows the LED's three states in an order drawn at
// random and asks the operator after each which colour is lit (or, as a pretest, one fixed red check);
// it leaves the LED in state 2, its normal colour, on every way out, and a cancel passes on as a cancel.
// The UID blink test starts or stops the unit-identification LED's blinking.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/internalhealthleddevicerecord.h"
#include "tc/thermal/modules/testinterfaces.h"

namespace thermalbench {

class DeviceOperations;

class InternalHealthLED_TestAlgorithm : public TestAlgorithm {
 public:
  // err::SoftwareAssertionError for a null device operations. The order of the states comes from a
  // generator of that seed; 0 seeds it from the clock.
  InternalHealthLED_TestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations, bool pretestChoice,
                                  unsigned int orderSeed = 0);
  // Event 469 for each wrong answer.
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  bool pretestChoice_;
  InternalHealthLED_DeviceRecord record_;
  unsigned int orderSeed_;
};

class UID_BlinkTestAlgorithm : public TestAlgorithm {
 public:
  // err::SoftwareAssertionError for a null device operations.
  UID_BlinkTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations, std::string uidState);
  // "BLINK_ON" starts the blinking; any other text stops it and switches the LED to state 0.
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  std::string uidState_;
};

}  // namespace thermalbench
