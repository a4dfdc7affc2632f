// The road of a test algorithm's questions in the algorithm tests: the component's own facade over a host
// callback that answers by a script, as a front end answers a prompt, and beside it a note of each
// question and the answers offered.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/usermessagecatalog.h"

namespace thermaltest {

// The host: every prompt is answered by `answer` (the value of the promptResponse; it may throw, as a
// host does when a cancelTest arrives during the prompt); reports get no answer. Once `canceled` is set,
// every call throws the cancel, as the host passes it on.
struct ScriptedHost {
  inline static std::function<std::string()> answer;
  inline static std::string lastAnswer;
  inline static bool canceled = false;
  static const char* callback(const char* text) {
    if (canceled) throw Canceled();
    if (std::string(text).rfind("<diagPrompt", 0) != 0) return nullptr;
    lastAnswer = "<promptResponse value=\"" + answer() + "\"/>";
    return lastAnswer.c_str();
  }
};

// A question as the algorithm asked it: its message key and the keys of the answers offered.
struct Question {
  std::uint64_t key;
  std::vector<std::uint64_t> answers;
  bool operator==(const Question& other) const { return key == other.key && answers == other.answers; }
};

// The component's facade, with the events handed to it and the questions asked through it.
class OperatorScript : public UI_Facade {
 public:
  OperatorScript()
      : messages_(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_UserMessages.xml"),
        stringifier_(messages_, thermalbench_UserMessagesChecksum),
        eventsFile_(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_Events.xml"),
        eventTable_(eventsFile_, thermalbench_EventsChecksum),
        facade_("Test", stringifier_, eventTable_, &ScriptedHost::callback, events) {
    stringifier_.setLanguage("en");
    ScriptedHost::answer = [] { return std::string("0"); };
    ScriptedHost::canceled = false;
  }
  ~OperatorScript() override {
    ScriptedHost::answer = nullptr;
    ScriptedHost::canceled = false;
  }

  void setOperationCaption(const UserMessage& caption) override { facade_.setOperationCaption(caption); }
  void setProgress(unsigned int completed) override { facade_.setProgress(completed); }
  void advanceProgress(unsigned int intervals) override { facade_.advanceProgress(intervals); }
  void setProgressTotal(unsigned int total) override { facade_.setProgressTotal(total); }
  std::string getTextFromUser(const UserMessage& prompt) override { return facade_.getTextFromUser(prompt); }
  std::vector<UserMessage>::const_iterator getChoiceFromUser(const UserMessage& prompt,
                                                             const std::vector<UserMessage>& choices) override {
    Question question{prompt.getKey(), {}};
    for (const UserMessage& choice : choices) question.answers.push_back(choice.getKey());
    asked.push_back(question);
    return facade_.getChoiceFromUser(prompt, choices);
  }
  void displayMessage(const UserMessage& message) override { facade_.displayMessage(message); }
  void addEvent(const EventStatus& event) override { facade_.addEvent(event); }
  void addEvents(const std::vector<EventStatus>& list) override { facade_.addEvents(list); }
  void beginRun() override { facade_.beginRun(); }
  void setRetry(int retry) override { facade_.setRetry(retry); }

  // The keys of the events handed over, in order.
  std::vector<std::uint64_t> eventKeys() const {
    std::vector<std::uint64_t> keys;
    for (const EventStatus& event : events) keys.push_back(event.getKey());
    return keys;
  }

  std::vector<EventStatus> events;
  std::vector<Question> asked;

 private:
  TextFileAccessor messages_;
  UserMessageStringifierImpl stringifier_;
  TextFileAccessor eventsFile_;
  EventTableImpl eventTable_;
  PellixTC_UI_Facade facade_;
};

}  // namespace thermaltest
