// The power meter under load: one reading at rest, then fans at full speed and the processors loaded on a
// thread of their own while the meter is read every two seconds, for at most thirty readings. It passes
// at the first reading 10 % above the one at rest.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/modules/testinterfaces.h"

class ThreadOperations;
class TimeOperations;

namespace thermalbench {

class PowerMonitorTestAlgorithm : public TestAlgorithm {
 public:
  PowerMonitorTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                            boost::shared_ptr<TimeOperations> timeOperations,
                            boost::shared_ptr<ThreadOperations> threadOperations);
  // However it ends, a cancel or an exception included, the stress thread has ended and been joined and
  // the fans have been told to leave full speed.
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  boost::shared_ptr<TimeOperations> timeOperations_;
  boost::shared_ptr<ThreadOperations> threadOperations_;
};

}  // namespace thermalbench
