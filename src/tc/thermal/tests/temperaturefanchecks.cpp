#include "tc/thermal/tests/temperaturefanchecks.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/ipmi/stringvalues.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmsupport.h"

namespace thermalbench {

namespace {

constexpr std::uint64_t outOfBandEvent = 271;
constexpr std::uint64_t thresholdUnreadableEvent = 268;
constexpr unsigned char noUpperLimit = 255;
constexpr unsigned char powerSupplyEntity = 10;

// A value of the band as the operator reads it: converted, with the unit the sensor's record names
// (none when the record could not be read again).
std::string inUnit(double value, const std::string& unit) {
  std::ostringstream text;
  text << value;
  if (!unit.empty()) text << ' ' << unit;
  return text.str();
}

// The temperature units spelled as the operator reads them; any other by its IPMI name.
std::string unitText(bool known, unsigned char code) {
  if (!known) return "";
  switch (code) {
    case 1: return "degrees C";
    case 2: return "degrees F";
    case 3: return "kelvin";
    default: return IPMI::StringValues::getSensorUnit(code);
  }
}

}  // namespace

TemperatureSensorCheckTestAlgorithm::TemperatureSensorCheckTestAlgorithm(
    boost::shared_ptr<DeviceOperations> deviceOperations, const TestParameters& parameters)
    : deviceOperations_(checkedPointer(deviceOperations, "deviceOperationsPtr", "TemperatureSensorCheckTestAlgorithm",
                                       __PRETTY_FUNCTION__)),
      parameters_(parameters) {}

void TemperatureSensorCheckTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::TemperatureSensorCheckTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::TemperatureSensorCheckTestAlgorithm::run");
  std::ostream& trace = dbg::traceStream(0);
  Status result;
  const std::string sensorText = testParameter(parameters_, "sensorNumber");
  const std::string recordText = testParameter(parameters_, "recordID");
  const std::string entityText = testParameter(parameters_, "entityID");
  const std::string lowerText = testParameter(parameters_, "inpLowerThreshold");
  const std::string sensorName = testParameter(parameters_, "tempSensorIDString");
  const unsigned short recordID = Utility::our_lexical_cast<unsigned short>(recordText);
  const unsigned char sensorNumber = Utility::our_lexical_cast<unsigned char>(sensorText);
  const unsigned char entityID = Utility::our_lexical_cast<unsigned char>(entityText);
  const unsigned char lower = Utility::our_lexical_cast<unsigned char>(lowerText);
  trace << " Lower Threshold is : " << unsigned{lower} << std::endl;

  Optional<unsigned char> threshold;
  const Status thresholdEvents = deviceOperations_->getSensorUpperThreshold(sensorNumber, entityID, threshold);
  // The byte the sensor gave is raw and is compared only once converted; the 255 put in for a threshold
  // it cannot give stands for no limit.
  bool bounded = true;
  bool raw = false;
  unsigned char upper = noUpperLimit;
  if (threshold.isValid()) {
    upper = threshold.value();
    raw = true;
    if (upper == 0 && entityID == powerSupplyEntity) {
      trace << "getSensorUpperThreshold returned value of 0 (Power Supply Sensor)" << std::endl;
      upper = noUpperLimit;
      raw = false;
    }
  } else if (containsEvent(thresholdEvents, EventStatus(thresholdUnreadableEvent, warningCategory))) {
    trace << "getSensorUpperThreshold failure (upper critical threshold unreadable)" << std::endl;
  } else {
    // Nothing read and no word why: the call's own trouble is the verdict, and no upper limit is taken.
    trace << "getSensorUpperThreshold gave no threshold: no upper limit" << std::endl;
    bounded = false;
    append(result, thresholdEvents);
  }

  double reading = 0.0;
  append(result, deviceOperations_->getSensorReading(recordID, sensorNumber, reading));
  double upperValue = upper;
  if (raw && !containsFailure(result))
    append(result, deviceOperations_->convertSensorReading(recordID, sensorNumber, upper, upperValue));
  trace << "sensorReading = " << reading << std::endl << "lowerThreshold = " << unsigned{lower} << std::endl;
  if (bounded)
    trace << "upperThreshold = " << unsigned{upper} << " (" << upperValue << " in the reading's unit)" << std::endl;
  else
    trace << "upperThreshold = not set" << std::endl;

  // Inside the band only when both comparisons hold, so a reading (or limit) that converts to no
  // number is outside it rather than passing both tests of being beyond.
  const bool inside = double(lower) <= reading && (!bounded || reading <= upperValue);
  if (!containsFailure(result) && !inside) {
    // Asked only for the message: a unit that cannot be read changes no verdict.
    unsigned char units = 0;
    bool unitRead = false;
    try {
      unitRead = !containsFailure(deviceOperations_->getSensorUnits(recordID, sensorNumber, units));
    } catch (const std::exception& e) {
      trace << "The sensor's unit could not be read: " << e.what() << std::endl;
    }
    const std::string unit = unitText(unitRead, units);
    result.push_back(EventStatus(outOfBandEvent, failureCategory)
                     << (UserMessage(1153) % sensorName)
                     << (UserMessage(1689) % inUnit(reading, unit) % inUnit(lower, unit) %
                         (raw ? inUnit(upperValue, unit) : std::string("none"))));
  }
  facade.addEvents(result);
  dbg::traceExit(name, "thermalbench::TemperatureSensorCheckTestAlgorithm::run");
}

FanStatusTestAlgorithm::FanStatusTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                               const TestParameters& parameters)
    : deviceOperations_(
          checkedPointer(deviceOperations, "deviceOperationsPtr", "FanStatusTestAlgorithm", __PRETTY_FUNCTION__)),
      parameters_(parameters) {}

void FanStatusTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::FanStatusTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::FanStatusTestAlgorithm::run");
  dbg::traceRunning("void __cdecl thermalbench::FanStatusTestAlgorithm::run(class UI_Facade &)");
  const std::string fan = testParameter(parameters_, "fanSensorIDString");
  bool good = false;
  const Status asked = deviceOperations_->getFanStatus(fan, good);
  dbg::traceStream(0) << "  getFanStatus(" << fan << ", fanStatusOK ) = " << good << std::endl;
  facade.addEvents(judged(asked, good));
  dbg::traceExit(name, "thermalbench::FanStatusTestAlgorithm::run");
}

FanAudibleTestAlgorithm::FanAudibleTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                 boost::shared_ptr<TimeOperations> timeOperations)
    : deviceOperations_(
          checkedPointer(deviceOperations, "deviceOperationsPtr", "FanAudibleTestAlgorithm", __PRETTY_FUNCTION__)),
      timeOperations_(
          checkedPointer(timeOperations, "timeOperationsPtr", "FanAudibleTestAlgorithm", __PRETTY_FUNCTION__)) {}

void FanAudibleTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::FanAudibleTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::FanAudibleTestAlgorithm::run");
  facade.displayMessage(UserMessage(1239));
  Status result;
  append(result, setNotedFanBlowout(*deviceOperations_, true));
  {
    // The five seconds in quarters, each told to the host as progress: a cancel (handed in with the
    // host's answer) is met within a quarter, and the fans go back on that way out too.
    struct BlowoutUndo {
      DeviceOperations& devices;
      bool done = false;
      ~BlowoutUndo() {
        if (done) return;
        try {
          setNotedFanBlowout(devices, false);
        } catch (const std::exception& caught) {
          dbg::traceCaught("thermalbench::FanAudibleTestAlgorithm::run", caught);
        }
      }
    } undo{*deviceOperations_};
    constexpr unsigned quarters = 20;
    facade.setProgressTotal(quarters);
    for (unsigned quarter = 0; quarter < quarters; ++quarter) {
      timeOperations_->sleep(250);
      facade.advanceProgress(1);
    }
    undo.done = true;
  }
  append(result, setNotedFanBlowout(*deviceOperations_, false));
  const std::vector<UserMessage> answers{UserMessage(10), UserMessage(11)};
  if (*facade.getChoiceFromUser(UserMessage(1240), answers) == UserMessage(11))
    result.emplace_back(notInGoodOrderEvent, failureCategory);
  facade.addEvents(result);
  dbg::traceExit(name, "thermalbench::FanAudibleTestAlgorithm::run");
}

}  // namespace thermalbench
