// For the algorithms' tests: the component's facade over a scripted operator, a clock that only counts,
// parameters from a table and events as short text.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/modules/modulestestsupport.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/thermalbenchtest.h"
#include "testsupport.h"

namespace thermaltest {

// The operator's side of the host: each prompt's text is kept, answered with the next scripted choice
// ("0", the first, when the script has run out); a cancel arrives at the prompt or progress percentage
// asked for, or, once `canceled` is set, at every call as the host passes it on. `heard` sees every prompt
// before it is answered.
struct ScriptedOperator {
  static std::vector<std::string> prompts;
  static std::deque<std::string> answers;
  static std::size_t cancelAtPrompt;  // 1 for the first; 0 never
  static std::string cancelAtPercent;
  static bool canceled;
  static std::function<void(const std::string&)> heard;
  static std::string answer;

  static void reset() {
    prompts.clear();
    answers.clear();
    cancelAtPrompt = 0;
    cancelAtPercent.clear();
    canceled = false;
    heard = nullptr;
  }
  static const char* callback(const char* element) {
    const std::string text(element);
    if (canceled) throw Canceled();
    if (!cancelAtPercent.empty() && text.find("percentComplete=\"" + cancelAtPercent + "\"") != std::string::npos)
      throw Canceled();
    if (text.rfind("<diagPrompt", 0) != 0) return nullptr;
    const std::size_t start = text.find('>') + 1;
    prompts.push_back(text.substr(start, text.find('<', start) - start));
    if (prompts.size() == cancelAtPrompt) throw Canceled();
    if (heard) heard(prompts.back());
    answer = "<promptResponse value=\"" + (answers.empty() ? std::string("0") : answers.front()) + "\"/>";
    if (!answers.empty()) answers.pop_front();
    return answer.c_str();
  }
};
inline std::vector<std::string> ScriptedOperator::prompts;
inline std::deque<std::string> ScriptedOperator::answers;
inline std::size_t ScriptedOperator::cancelAtPrompt = 0;
inline std::string ScriptedOperator::cancelAtPercent;
inline bool ScriptedOperator::canceled = false;
inline std::function<void(const std::string&)> ScriptedOperator::heard;
inline std::string ScriptedOperator::answer;

// The texts the operator reads: each prompt as its key and arguments.
inline const char* const operatorMessages =
    "<msg id=\"120\"><en>OK</en></msg><msg id=\"10\"><en>Yes</en></msg><msg id=\"11\"><en>No</en></msg>"
    "<msg id=\"1239\"><en>1239 listen</en></msg><msg id=\"1240\"><en>1240 heard?</en></msg>"
    "<msg id=\"1401\"><en>1401 begin</en></msg><msg id=\"1657\"><en>1657 cut input of %1%</en></msg>"
    "<msg id=\"1403\"><en>1403 pull %1%</en></msg><msg id=\"1404\"><en>1404 put back %1%</en></msg>"
    "<msg id=\"1416\"><en>1416 none tested</en></msg><msg id=\"1391\"><en>1391 LED of %1%?</en></msg>"
    "<msg id=\"279\"><en>Good</en></msg><msg id=\"280\"><en>Bad</en></msg>";

// One run of an algorithm through the component's test and facade, with what reached the facade.
class FacadeRun {
 public:
  FacadeRun()
      : catalog_(operatorMessages),
        eventFile_(writeDir_.path, "<events/>"),
        facade_("Test", catalog_.stringifier(), eventFile_.table(), &ScriptedOperator::callback, events) {
    ScriptedOperator::reset();
  }
  ~FacadeRun() { ScriptedOperator::reset(); }
  // False when the run was canceled.
  bool run(boost::shared_ptr<TestAlgorithm> algorithm) {
    thermalbench::ThermalbenchTest test(algorithm);
    return test.run(facade_);
  }
  std::vector<EventStatus> events;

 private:
  testsupport::TempWriteDir writeDir_{"thermalalgorithms"};
  Catalog catalog_;
  Events eventFile_;
  PellixTC_UI_Facade facade_;
};

class ElapsedCount : public ElapsedTimer {
 public:
  explicit ElapsedCount(const std::uint64_t& now) : now_(now), start_(now) {}
  boost::posix_time::time_duration getElapsedTime() const override {
    return boost::posix_time::milliseconds(static_cast<long>(now_ - start_));
  }

 private:
  const std::uint64_t& now_;
  std::uint64_t start_;
};

// Time passes only by sleeping on it.
class CountingClock : public TimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    now += milliseconds;
  }
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override { return std::make_shared<ElapsedCount>(now); }
  std::int64_t getCurrentPOSIX_Time() override { return static_cast<std::int64_t>(now / 1000); }
  std::string getCurrentTimeText() override { return ""; }
  std::uint64_t now = 0;
  std::vector<std::uint32_t> sleeps;
};

inline TestParameters parametersOf(const std::map<std::string, std::string>& values) {
  TestParameters parameters;
  for (const auto& [name, value] : values)
    parameters.addParameter(testAlgorithmNameSpace, name, boost::make_shared<TestParameterValue>(value));
  return parameters;
}

inline std::string argumentText(const UserMessageArgument& argument) {
  switch (argument.getTag()) {
    case UserMessageArgument::unsignedCharTag:
      return std::to_string(argument.asUnsignedChar());
    case UserMessageArgument::unsignedIntTag:
      return std::to_string(argument.asUnsignedInt());
    case UserMessageArgument::doubleTag: {
      std::ostringstream out;
      out << argument.asDouble();
      return out.str() + "d";
    }
    case UserMessageArgument::stringTag:
      return "'" + argument.asString() + "'";
    default:
      return "tag" + std::to_string(argument.getTag());
  }
}

// "271/0 1153('CPU 1') 1689(45.5d,10,45); 202/0": key/kind, each message's key and typed arguments.
inline std::string statusText(const std::vector<EventStatus>& events) {
  std::string text;
  for (const EventStatus& event : events) {
    if (!text.empty()) text += "; ";
    text += std::to_string(event.getKey()) + "/" + std::to_string(event.getCategory());
    for (const UserMessage& message : event.getMessages()) {
      text += " " + std::to_string(message.getKey()) + "(";
      const std::vector<UserMessageArgument> arguments = message.getArguments();
      for (std::size_t i = 0; i < arguments.size(); ++i) text += (i ? "," : "") + argumentText(arguments[i]);
      text += ")";
    }
  }
  return text;
}

inline EventStatus failureEvent(std::uint64_t key) { return EventStatus(key, failureCategory); }

}  // namespace thermaltest
