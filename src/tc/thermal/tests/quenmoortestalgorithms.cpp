#include "tc/thermal/tests/quenmoortestalgorithms.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/numeric/conversion/cast.hpp>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmsupport.h"

namespace thermalbench {

namespace {

const char* const pwmConstructor =
    "__cdecl thermalbench::QuenmoorPWMTestAlgorithm::QuenmoorPWMTestAlgorithm(class "
    "boost::shared_ptr<class thermalbench::DeviceOperations>,class TimeOperations &,const class TestParameters &)";
const char* const pwmRun = "void __cdecl thermalbench::QuenmoorPWMTestAlgorithm::run(class UI_Facade &)";
const char* const capConstructor =
    "__cdecl thermalbench::QuenmoorPowerCAPModeTestAlgorithm::QuenmoorPowerCAPModeTestAlgorithm(class "
    "boost::shared_ptr<class thermalbench::DeviceOperations>,const class TestParameters &)";
const char* const capRun = "void __cdecl thermalbench::QuenmoorPowerCAPModeTestAlgorithm::run(class UI_Facade &)";

constexpr unsigned short powerCapModeToSet = 1;
constexpr unsigned short powerCapOverrideToSet = 200;
constexpr std::uint64_t powerCapNotAsSetEvent = 10;
constexpr std::uint64_t deviceCallFailedEvent = 202;

boost::shared_ptr<DeviceOperations> checked(boost::shared_ptr<DeviceOperations> operations, const char* constructor,
                                            const std::string& name) {
  if (!operations)
    throw err::SoftwareAssertionError(constructor, "Invalid deviceOperationsPtr pointer in " + name + " ctor.");
  return operations;
}

// The list of a run and whether one of its device calls reported a failure.
struct RunList {
  Status& events;
  bool callFailed = false;
  void replace(const Status& status) {
    events = status;
    callFailed = callFailed || containsFailure(status);
  }
  void append(const Status& status) {
    events.insert(events.end(), status.begin(), status.end());
    callFailed = callFailed || containsFailure(status);
  }
  // A failed call fails the test with the event of a device in bad order.
  void close() {
    if (callFailed) events.emplace_back(deviceCallFailedEvent, failureCategory);
  }
};

}  // namespace

QuenmoorPWMTestAlgorithm::QuenmoorPWMTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                   TimeOperations& timeOperations, const TestParameters& parameters)
    : deviceOperations_(checked(std::move(deviceOperations), pwmConstructor, "QuenmoorPWMTestAlgorithm")),
      timeOperations_(timeOperations),
      parameters_(parameters) {}

void QuenmoorPWMTestAlgorithm::run(UI_Facade& facade) {
  dbg::traceRunning(pwmRun);
  const Status events = err::guardedStatus(pwmRun, [&](Status& result) {
    RunList list{result};
    const unsigned int delay = numericParameter<unsigned int>(parameters_, "delayInSeconds");
    unsigned char duty = boost::numeric_cast<unsigned char>(numericParameter<unsigned short>(parameters_, "percentage"));
    dbg::traceStream() << "TestParameters: delayInSeconds = " << delay << ", percentage = " << unsigned{duty}
                       << std::endl;
    list.replace(deviceOperations_->setQuenmoorFanPWM(duty));
    // From the first set on, every way out sets the fans back to duty 0.
    bool dutyBack = false;
    const auto setDutyBack = [&] {
      unsigned char zero = 0;
      const Status status = deviceOperations_->setQuenmoorFanPWM(zero);
      dutyBack = true;
      return status;
    };
    try {
      if (!containsFailure(result)) {
        // A cancel during the hold comes out of the facade as Canceled, so the catch below still runs.
        waitHearingCancel(timeOperations_, facade, delay * 1000u);
        list.replace(setDutyBack());
      } else {
        list.append(setDutyBack());
      }
    } catch (...) {
      // Passed on as it came, a cancel included, once the fans are back.
      if (!dutyBack) list.append(setDutyBack());
      throw;
    }
    list.close();
  });
  facade.addEvents(events);
}

// The parameters are taken as every algorithm takes them; this one reads none.
QuenmoorPowerCAPModeTestAlgorithm::QuenmoorPowerCAPModeTestAlgorithm(
    boost::shared_ptr<DeviceOperations> deviceOperations, const TestParameters&)
    : deviceOperations_(checked(std::move(deviceOperations), capConstructor, "QuenmoorPowerCAPModeTestAlgorithm")) {}

void QuenmoorPowerCAPModeTestAlgorithm::run(UI_Facade& facade) {
  dbg::traceRunning(capRun);
  const Status events = err::guardedStatus(capRun, [&](Status& result) {
    RunList list{result};
    unsigned short foundMode = 0, foundOverride = 0;
    list.replace(deviceOperations_->getQuenmoorPowerCAPMode(foundMode));
    list.append(deviceOperations_->getQuenmoorPowerCAPOverride(foundOverride));
    // Without the values as found nothing could be put back, so nothing is written.
    if (list.callFailed) {
      list.close();
      return;
    }
    const auto putBack = [&] {
      list.append(deviceOperations_->setQuenmoorPowerCAPMode(foundMode));
      list.append(deviceOperations_->setQuenmoorPowerCAPOverride(foundOverride));
    };
    try {
      list.replace(deviceOperations_->setQuenmoorPowerCAPMode(powerCapModeToSet));
      list.append(deviceOperations_->setQuenmoorPowerCAPOverride(powerCapOverrideToSet));
      // A read that fails leaves 0, which shows as not set.
      unsigned short mode = 0, override = 0;
      list.append(deviceOperations_->getQuenmoorPowerCAPMode(mode));
      list.append(deviceOperations_->getQuenmoorPowerCAPOverride(override));
      dbg::traceStream() << "Power cap read back: mode = " << mode << ", override = " << override << std::endl;
      if (mode != powerCapModeToSet || override != powerCapOverrideToSet)
        result.emplace_back(powerCapNotAsSetEvent, failureCategory);
    } catch (...) {
      // Passed on as it came, a cancel included, once the values are back.
      putBack();
      throw;
    }
    putBack();
    list.close();
  });
  facade.addEvents(events);
}

}  // namespace thermalbench
