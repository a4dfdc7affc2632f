#include "tc/thermal/tests/ledtestalgorithms.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "tc/thermal/base/randomnumbergenerator.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/tests/algorithmsupport.h"

namespace thermalbench {

namespace {

const char* const ledClass = "thermalbench::InternalHealthLED_TestAlgorithm";
const char* const ledRun = "thermalbench::InternalHealthLED_TestAlgorithm::run";
const char* const ledRunSignature = "void __cdecl thermalbench::InternalHealthLED_TestAlgorithm::run(class UI_Facade &)";
const char* const ledConstructor =
    "__cdecl thermalbench::InternalHealthLED_TestAlgorithm::InternalHealthLED_TestAlgorithm(class "
    "boost::shared_ptr<class thermalbench::DeviceOperations>,bool)";
const char* const uidClass = "thermalbench::UID_BlinkTestAlgorithm";
const char* const uidRun = "thermalbench::UID_BlinkTestAlgorithm::run";
const char* const uidRunSignature = "void __cdecl thermalbench::UID_BlinkTestAlgorithm::run(class UI_Facade &)";
const char* const uidConstructor =
    "__cdecl thermalbench::UID_BlinkTestAlgorithm::UID_BlinkTestAlgorithm(class boost::shared_ptr<class "
    "thermalbench::DeviceOperations>,class std::basic_string<char,struct std::char_traits<char>,class "
    "std::allocator<char> >)";

constexpr unsigned char redLit = 0;
constexpr std::uint64_t wrongAnswerEvent = 469;
constexpr std::uint64_t pretestQuestion = 2048;
constexpr std::uint64_t pretestYes = 10;
constexpr std::uint64_t pretestNo = 11;
constexpr std::uint64_t stateQuestions[3] = {2049, 2055, 2056};
constexpr std::uint64_t redAnswer = 2047;
constexpr std::uint64_t amberAnswer = 1310;
constexpr std::uint64_t normalAnswer = 1311;
constexpr std::uint64_t normalBlueAnswer = 1312;
// Every order of the three states, one drawn per run.
constexpr unsigned char stateOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

}  // namespace

InternalHealthLED_TestAlgorithm::InternalHealthLED_TestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                                 bool pretestChoice, unsigned int orderSeed)
    : deviceOperations_(std::move(deviceOperations)), pretestChoice_(pretestChoice), orderSeed_(orderSeed) {
  if (!deviceOperations_)
    throw err::SoftwareAssertionError(ledConstructor, "Invalid deviceOperationsPtr pointer in InternalHealthLED_TestAlgorithm ctor.");
}

void InternalHealthLED_TestAlgorithm::run(UI_Facade& facade) {
  dbg::traceEntry(ledClass, ledRun);
  const Status events = err::guardedStatus(ledRunSignature, [&](Status& list) {
    dbg::traceStream() << "Internal Health LED Test." << std::endl;
    try {
      if (pretestChoice_) {
        append(list, setNotedHealthLight(*deviceOperations_, redLit));
        const std::vector<UserMessage> answers = {UserMessage(pretestYes), UserMessage(pretestNo)};
        if (*facade.getChoiceFromUser(UserMessage(pretestQuestion), answers) == UserMessage(pretestNo))
          list.emplace_back(wrongAnswerEvent, failureCategory);
      } else {
        RandomNumberGenerator<unsigned char> generator(orderSeed_, 0, 255);
        generator.setRange(0, 5);
        const unsigned char row = generator.generate();
        dbg::traceStream() << "State order " << unsigned{row} << std::endl;
        append(list, deviceOperations_->getInternalHealthLED_DeviceRecord(record_));
        // Answer i names state i.
        const std::vector<UserMessage> answers = {UserMessage(redAnswer), UserMessage(amberAnswer),
                                                  UserMessage(record_.isBlue == 1 ? normalBlueAnswer : normalAnswer)};
        for (int step = 0; step < 3; ++step) {
          const unsigned char state = stateOrders[row][step];
          append(list, setNotedHealthLight(*deviceOperations_, state));
          if (*facade.getChoiceFromUser(UserMessage(stateQuestions[step]), answers) != answers[state])
            list.emplace_back(wrongAnswerEvent, failureCategory);
        }
      }
    } catch (...) {
      // Passed on as it came, a cancel included, once the LED shows its normal colour again.
      append(list, setNotedHealthLight(*deviceOperations_, healthLightNormalColour));
      throw;
    }
    append(list, setNotedHealthLight(*deviceOperations_, healthLightNormalColour));
  });
  facade.addEvents(events);
  dbg::traceExit(ledClass, ledRun);
}

UID_BlinkTestAlgorithm::UID_BlinkTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                               std::string uidState)
    : deviceOperations_(std::move(deviceOperations)), uidState_(std::move(uidState)) {
  if (!deviceOperations_)
    throw err::SoftwareAssertionError(uidConstructor, "Invalid deviceOperationsPtr pointer in UID_BlinkTestAlgorithm ctor.");
}

void UID_BlinkTestAlgorithm::run(UI_Facade& facade) {
  dbg::traceEntry(uidClass, uidRun);
  const Status events = err::guardedStatus(uidRunSignature, [&](Status& list) {
    UID_DeviceRecord record;
    append(list, deviceOperations_->getUID_DeviceRecord(record));
    if (uidState_ == "BLINK_ON") {
      append(list, deviceOperations_->blinkState(true));
    } else {
      // Stopping a blink that was not on is no failure; the state that follows is what counts.
      deviceOperations_->blinkState(false);
      append(list, deviceOperations_->setState(0));
    }
  });
  facade.addEvents(events);
  dbg::traceExit(uidClass, uidRun);
}

}  // namespace thermalbench
