/*
 * Judges power supplies by asking the devices or the operator and hands the collected events to
 * the facade in one call at the end of each run. The hot plug run reads the supply list once to
 * choose what to test, then prompts for one action at a time. After each prompt waitFor polls new
 * lists with one of the small status predicates below. The three steps of a supply depend on their
 * order, since each starts from the state the one before left. The first step that times out adds
 * its failure event and ends the testing of further supplies.
 */
#include "tc/thermal/tests/powersupplytests.h"

#include <ostream>
#include <vector>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmsupport.h"

namespace thermalbench {

namespace {

constexpr std::uint64_t inputNotLostEvent = 370;
constexpr std::uint64_t notRemovedEvent = 316;
constexpr std::uint64_t notBackEvent = 315;
constexpr std::uint64_t supplyLabelMessage = 1288;

// An unknown redundancy counts as not redundant, and validity is checked before the value is read.
// The answer both selects a supply for testing and decides whether it has come back.
bool redundant(const PowerSupply& supply) {
  Optional<bool> supported = supply.redundancySupported;
  return supported.isValid() && supported.value();
}

bool inputLost(const PowerSupply& supply) { return supply.status == "Input Voltage Lost"; }
// The supply must still be listed with one of these statuses. A label missing from the list never
// reaches this check, so it does not count as removed.
bool removed(const PowerSupply& supply) { return supply.status == "Unknown" || supply.status == "Not Installed"; }
// A good status alone is not enough: the wait goes on until redundancy is reported as well.
bool back(const PowerSupply& supply) { return (supply.status == "Good, In Use" || supply.status == "OK") && redundant(supply); }

}  // namespace

PowerSupplyStatusTestAlgorithm::PowerSupplyStatusTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                               const TestParameters& parameters)
    : deviceOperations_(checkedPointer(deviceOperations, "deviceOperationsPtr", "PowerSupplyStatusTestAlgorithm",
                                       __PRETTY_FUNCTION__)),
      parameters_(parameters) {}

void PowerSupplyStatusTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::PowerSupplyStatusTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::PowerSupplyStatusTestAlgorithm::run");
  // PowerSupplyStatusTest searches the trace for this exact text, so it has to change together
  // with that test.
  dbg::traceRunning("void __cdecl thermalbench::PowerSupplyStatusTestAlgorithm::run(class UI_Facade &)");
  const std::string supply = testParameter(parameters_, "powerSupplyIDString");
  bool good = false;
  const Status asked = deviceOperations_->getPowerSupplyDeviceStatus(supply, good);
  dbg::traceStream(0) << "  getPowerSupplyStatus(" << supply << ", powerSupplyStatusOK ) = " << good << std::endl;
  // The tests fix how the two answers combine: a bad supply with no events gives event 202, while
  // a question that itself failed reports just its own event.
  facade.addEvents(judged(asked, good));
  dbg::traceExit(name, "thermalbench::PowerSupplyStatusTestAlgorithm::run");
}

PowerSupplyHotPlugTestAlgorithm::PowerSupplyHotPlugTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                                 TimeOperations& timeOperations,
                                                                 const TestParameters& parameters)
    : deviceOperations_(checkedPointer(deviceOperations, "deviceOperationsPtr", "PowerSupplyHotPlugTestAlgorithm",
                                       __PRETTY_FUNCTION__)),
      timeOperations_(timeOperations),
      parameters_(parameters) {}

bool PowerSupplyHotPlugTestAlgorithm::waitFor(UI_Facade& facade, const std::string& label, unsigned int seconds,
                                              const std::function<bool(const PowerSupply&)>& met, Status& result) {
  // A fresh list may come in another order or lack the supply: it is found by its label, never by place.
  // The waits add up to minutes: a cancel (met at the host's next word) must not wait for their end.
  for (unsigned int looked = 0; looked < seconds; ++looked) {
    // The wait comes before the look, so a limit of 5 looks at about 1, 2, 3, 4 and 5 seconds, and
    // a limit of 0 returns false without reading anything.
    waitHearingCancel(timeOperations_, facade, 1000);
    std::vector<PowerSupply> fresh;
    // A failed read does not end the wait. Its events stay in the result even when a later look
    // meets the condition.
    append(result, deviceOperations_->getPowerSupplyDeviceRecords(fresh));
    for (const PowerSupply& supply : fresh)
      if (supply.label == label) {
        // The first record with the label decides this look; if it does not meet the condition,
        // the next second brings a new list.
        if (met(supply)) return true;
        break;
      }
  }
  return false;
}

void PowerSupplyHotPlugTestAlgorithm::run(UI_Facade& facade) {
  std::ostream& trace = dbg::traceStream(0);
  bool noSupplyTested = true;
  Status result;
  const unsigned int delay = numericParameter<unsigned int>(parameters_, "delayInSeconds");
  facade.displayMessage(UserMessage(1401));
  std::vector<PowerSupply> records;
  append(result, deviceOperations_->getPowerSupplyDeviceRecords(records));
  // After a failed first read nothing is known about the supplies, so even the closing message
  // 1416 is left out and just the events are reported.
  if (!containsFailure(result)) {
    trace << " sizeof powerSupplyDeviceRecordsGlobal" << records.size() << std::endl;
    // With fewer than two supplies the body never runs, which leaves noSupplyTested true and leads
    // to message 1416.
    for (std::size_t i = 0; records.size() >= 2 && i < records.size(); ++i) {
      // The reference stays valid through all three waits because waitFor fills its own vector and
      // leaves records alone.
      const PowerSupply& supply = records[i];
      if (supply.status == "Not Installed") {
        trace << " POWER SUPPLIES NOT CONNECTED " << std::endl;
      } else if (!supply.typeFlag) {
        trace << " DC POWER SUPPLIES CAN'T BE TESTED " << std::endl;
      } else if (redundant(supply)) {
        // Set before the first wait, so a supply that times out still counts as tested and 1416 is
        // not shown on top of its failure.
        noSupplyTested = false;
        // This prompt gives the place in the first list counted from 1, so index 0 is shown as 1.
        // The later prompts use the label.
        facade.displayMessage(UserMessage(1657) % static_cast<unsigned int>(i + 1));
        if (!waitFor(facade, supply.label, delay, inputLost, result)) {
          result.emplace_back(inputNotLostEvent, failureCategory);
          break;
        }
        facade.displayMessage(UserMessage(1403) % supply.label);
        if (!waitFor(facade, supply.label, delay, removed, result)) {
          result.push_back(EventStatus(notRemovedEvent, failureCategory) << (UserMessage(supplyLabelMessage) % supply.label));
          break;
        }
        facade.displayMessage(UserMessage(1404) % supply.label);
        if (!waitFor(facade, supply.label, delay, back, result)) {
          result.push_back(EventStatus(notBackEvent, failureCategory) << (UserMessage(supplyLabelMessage) % supply.label));
          break;
        }
      } else {
        trace << " NON REDUNDANT POWERSUPPLY" << std::endl;
      }
    }
    if (noSupplyTested) facade.displayMessage(UserMessage(1416));
  }
  facade.addEvents(result);
}

void PowerSupplyLEDVerifyTestAlgorithm::run(UI_Facade& facade) {
  static const char* const name = "thermalbench::PowerSupplyLEDVerifyTestAlgorithm";
  dbg::traceEntry(name, "thermalbench::PowerSupplyLEDVerifyTestAlgorithm::run");
  const std::string supply = testParameter(parameters_, "powerSupplyIdentifier");
  // The first entry is the passing answer; the comparison below names the same message, so the two
  // must change together.
  const std::vector<UserMessage> answers{UserMessage(279), UserMessage(280)};
  Status result;
  if (*facade.getChoiceFromUser(UserMessage(1391) % supply, answers) != UserMessage(279))
    result.emplace_back(notInGoodOrderEvent, failureCategory);
  facade.addEvents(result);
  dbg::traceExit(name, "thermalbench::PowerSupplyLEDVerifyTestAlgorithm::run");
}

}  // namespace thermalbench
