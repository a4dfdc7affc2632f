#include "tc/thermal/tests/powermonitortest.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmsupport.h"

namespace thermalbench {

namespace {

constexpr std::uint64_t notOneMeterEvent = 308;
constexpr std::uint64_t noRiseEvent = 309;
constexpr unsigned char steps = 30;
constexpr std::uint32_t stepMs = 2000;
constexpr double rise = 0.1;

// The stress thread's end, which the run waits for after its readings.
struct LoadEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = true;
};

// The load runs its own time after the readings; a cancel meanwhile is met within a slice (the undo then
// stops the load), so the fans go back inside the host's grace and not only once the load has run out.
void waitForLoad(LoadEnd& end, UI_Facade& facade) {
  std::unique_lock<std::mutex> lock(end.mutex);
  while (!end.changed.wait_for(lock, std::chrono::milliseconds(waitSliceMs), [&] { return end.ended; })) {
    lock.unlock();
    facade.advanceProgress(0);
    lock.lock();
  }
}

// Undoes the load on a way out that the run does not reach the end of: the stress thread is joined first,
// so the fans go back only once nothing loads the processors any more.
class LoadUndo {
 public:
  explicit LoadUndo(DeviceOperations& devices) : devices_(devices) {}
  LoadUndo(const LoadUndo&) = delete;
  LoadUndo& operator=(const LoadUndo&) = delete;
  ~LoadUndo() {
    if (done_) return;
    if (group_) {
      devices_.stopStressProcessor();
      group_->joinAll();
    }
    // Another exception is already on its way: what this reports or throws cannot go anywhere.
    try {
      setNotedFanBlowout(devices_, false);
    } catch (const Canceled&) {
    } catch (const std::exception& caught) {
      dbg::traceCaught("thermalbench::PowerMonitorTestAlgorithm::run", caught);
    }
  }
  void watch(std::shared_ptr<ThreadGroup> group) { group_ = std::move(group); }
  void done() { done_ = true; }

 private:
  DeviceOperations& devices_;
  std::shared_ptr<ThreadGroup> group_;
  bool done_ = false;
};

}  // namespace

PowerMonitorTestAlgorithm::PowerMonitorTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                     boost::shared_ptr<TimeOperations> timeOperations,
                                                     boost::shared_ptr<ThreadOperations> threadOperations)
    : deviceOperations_(
          checkedPointer(deviceOperations, "deviceOperationsPtr", "PowerMonitorTestAlgorithm", __PRETTY_FUNCTION__)),
      timeOperations_(
          checkedPointer(timeOperations, "timeOperationsPtr", "PowerMonitorTestAlgorithm", __PRETTY_FUNCTION__)),
      threadOperations_(threadOperations) {}

void PowerMonitorTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::PowerMonitorTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::PowerMonitorTestAlgorithm::run");
  dbg::traceRunning("void __cdecl thermalbench::PowerMonitorTestAlgorithm::run(class UI_Facade &)");
  std::ostream& trace = dbg::traceStream(0);
  double before = 1.0;
  double reading = 0.0;
  double maximum = 0.0;
  bool risen = false;
  facade.setProgressTotal(steps);

  std::vector<IPMI::SensorDeviceRecord> meters;
  Status result = deviceOperations_->getPowerMeterDeviceRecords(meters);
  trace << "Power Meter SDR records found: " << meters.size() << std::endl;
  if (meters.size() != 1) result.emplace_back(notOneMeterEvent, failureCategory);
  IPMI::SensorDeviceRecord meter;
  LoadUndo undo(*deviceOperations_);
  // The reading at rest is no rest under the full speed a killed run left.
  if (!containsFailure(result)) append(result, putBackLeftFanBlowout(*deviceOperations_));
  // Nor under the duty a killed duty run left.
  if (!containsFailure(result)) append(result, putBackLeftFanDuty(*deviceOperations_));
  if (!containsFailure(result)) {
    meter = meters.front();
    result = deviceOperations_->getSensorReading(meter.recordID, meter.sensorNumber, before);
    trace << "Power Meter Reading Before Blowout: " << before << std::endl;
  }
  if (!containsFailure(result)) result = setNotedFanBlowout(*deviceOperations_, true);
  std::shared_ptr<ThreadGroup> group = threadOperations_->createThreadGroup();
  undo.watch(group);
  const auto loadEnd = std::make_shared<LoadEnd>();
  if (!containsFailure(result)) {
    loadEnd->ended = false;
    group->createThread([devices = deviceOperations_, loadEnd] {
      // Its events are not the test's; what it throws must not end the process from a thread of its own.
      try {
        devices->stressProcessor();
      } catch (const std::exception& caught) {
        dbg::traceCaught("thermalbench::PowerMonitorTestAlgorithm::run stress thread", caught);
      }
      {
        std::lock_guard<std::mutex> lock(loadEnd->mutex);
        loadEnd->ended = true;
      }
      loadEnd->changed.notify_all();
    });
    for (unsigned char step = 0; step < steps; ++step) {
      facade.advanceProgress(1);
      waitHearingCancel(*timeOperations_, facade, stepMs);
      result = deviceOperations_->getSensorReading(meter.recordID, meter.sensorNumber, reading);
      if (containsFailure(result)) continue;
      trace << "Power Reading: " << reading << std::endl;
      if (reading > maximum) maximum = reading;
      if ((maximum - before) / before >= rise) {
        risen = true;
        break;
      }
    }
  }
  waitForLoad(*loadEnd, facade);
  group->joinAll();
  if (!risen && !containsFailure(result))
    result.push_back(EventStatus(noRiseEvent, failureCategory) << (UserMessage(1387) % before)
                                                               << (UserMessage(1388) % maximum));
  trace << "Maximum Power Read After Blowout: " << maximum << std::endl;
  undo.done();
  append(result, setNotedFanBlowout(*deviceOperations_, false));
  facade.addEvents(result);
  dbg::traceExit(name, "thermalbench::PowerMonitorTestAlgorithm::run");
}

}  // namespace thermalbench
