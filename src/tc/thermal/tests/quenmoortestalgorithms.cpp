#include "tc/thermal/tests/quenmoortestalgorithms.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/numeric/conversion/cast.hpp>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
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

// The cap a run found waits here while the test's cap is written: a host killed in that time leaves the
// test's cap in place, and the next run takes this for the controller's own rather than the cap it reads,
// which it would put back for good. It need only outlive the host, not the machine, so it is not synced.
std::string keptCapFile() { return platform::joinPath(platform::currentWriteDirectory(), "thermalbench.powercap"); }

// "mode override" in decimal and a line end; anything else is no cap and is passed over.
bool takeKeptCap(unsigned short& mode, unsigned short& override) {
  std::string text;
  if (!platform::readFile(keptCapFile(), text, platform::ownFileReadLimits())) return false;
  unsigned long values[2] = {0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    const std::size_t start = at;
    while (at < text.size() && at - start < 6 && text[at] >= '0' && text[at] <= '9')
      values[i] = values[i] * 10 + static_cast<unsigned long>(text[at++] - '0');
    if (at == start || values[i] > 0xFFFF || at >= text.size() || text[at++] != (i == 0 ? ' ' : '\n')) return false;
  }
  if (at != text.size()) return false;
  mode = static_cast<unsigned short>(values[0]);
  override = static_cast<unsigned short>(values[1]);
  return true;
}

// Only a cap that still holds, word by word, the kept one or the test's is the killed run's: one set since
// the kill is not the run's to undo.
bool heldSinceKilledRun(unsigned short mode, unsigned short override, unsigned short keptMode,
                        unsigned short keptOverride) {
  return (mode == keptMode || mode == powerCapModeToSet) && (override == keptOverride || override == powerCapOverrideToSet);
}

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
    list.replace(setNotedFanDuty(*deviceOperations_, duty));
    // From the first set on, every way out sets the fans back to duty 0.
    bool dutyBack = false;
    const auto setDutyBack = [&] {
      const Status status = setNotedFanDuty(*deviceOperations_, 0);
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
        // A duty the controller refused was never held: its note would only fail every later power
        // monitor run on a set back it refuses too.
        platform::removeFile(dutyMarkFile());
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
    unsigned short keptMode = 0, keptOverride = 0;
    const bool killedRunsCap = takeKeptCap(keptMode, keptOverride) &&
                               heldSinceKilledRun(foundMode, foundOverride, keptMode, keptOverride);
    if (killedRunsCap) {
      dbg::traceStream() << "Putting back the power cap a killed run found: mode = " << keptMode
                         << ", override = " << keptOverride << " (read: " << foundMode << ", " << foundOverride
                         << ")" << std::endl;
      foundMode = keptMode;
      foundOverride = keptOverride;
    }
    const std::string kept = keptCapFile();
    if (!platform::writeFileAtomic(kept, std::to_string(foundMode) + " " + std::to_string(foundOverride) + "\n", 0600,
                                   false))
      dbg::traceStream() << "The power cap found could not be kept in " << kept << std::endl;
    // Kept until the cap found is back: a put-back that fails leaves it for the next run.
    const auto putBack = [&] {
      Status back = deviceOperations_->setQuenmoorPowerCAPMode(foundMode);
      const Status overrideBack = deviceOperations_->setQuenmoorPowerCAPOverride(foundOverride);
      back.insert(back.end(), overrideBack.begin(), overrideBack.end());
      if (!containsFailure(back)) platform::removeFile(kept);
      list.append(back);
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

Status putBackLeftPowerCap(DeviceOperations& devices) {
  if (!platform::fileExists(keptCapFile())) return {};
  unsigned short mode = 0, override = 0;
  Status result = devices.getQuenmoorPowerCAPMode(mode);
  thermalbench::append(result, devices.getQuenmoorPowerCAPOverride(override));
  if (containsFailure(result)) return result;
  unsigned short keptMode = 0, keptOverride = 0;
  if (takeKeptCap(keptMode, keptOverride) && heldSinceKilledRun(mode, override, keptMode, keptOverride)) {
    dbg::traceStream() << "Putting back the power cap a killed run found: mode = " << keptMode
                       << ", override = " << keptOverride << " (read: " << mode << ", " << override << ")"
                       << std::endl;
    thermalbench::append(result, devices.setQuenmoorPowerCAPMode(keptMode));
    thermalbench::append(result, devices.setQuenmoorPowerCAPOverride(keptOverride));
  }
  if (!containsFailure(result)) platform::removeFile(keptCapFile());
  return result;
}

}  // namespace thermalbench
