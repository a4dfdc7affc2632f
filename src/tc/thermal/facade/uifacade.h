// The one channel from a running identification or test to the operator and the host: progress, the
// operation's caption, questions and the run's events, each one small element through the host callback.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/usermessage.h"
#include "tc/thermal/component/tcadapter.h"
#include "tc/thermal/err/eventstatus.h"

class EventTable;
class UserMessageStringifier;
class XML_Element;

class UI_Facade : private boost::noncopyable {
 public:
  virtual ~UI_Facade() = default;
  virtual void setOperationCaption(const UserMessage& caption) = 0;
  virtual void setProgress(unsigned int completedIntervals) = 0;
  virtual void advanceProgress(unsigned int intervals) = 0;
  virtual void setProgressTotal(unsigned int inTotalIntervals) = 0;
  virtual std::string getTextFromUser(const UserMessage& prompt) = 0;
  virtual std::vector<UserMessage>::const_iterator getChoiceFromUser(const UserMessage& prompt,
                                                                     const std::vector<UserMessage>& choices) = 0;
  virtual void displayMessage(const UserMessage& message) = 0;
  virtual void addEvent(const EventStatus& event) = 0;
  virtual void addEvents(const std::vector<EventStatus>& events) = 0;
  virtual void beginRun() = 0;
  virtual void setRetry(int retry) = 0;
};

// Lock order: events, then progress, then the callback; all recursive, so one operation may call another.
class PellixTC_UI_Facade : public UI_Facade {
 public:
  PellixTC_UI_Facade(const std::string& operationCaption, UserMessageStringifier& stringifier, EventTable& events,
                     TC_Callback callback, std::vector<EventStatus>& runEvents);
  void setOperationCaption(const UserMessage& caption) override;
  void setProgress(unsigned int completedIntervals) override;
  void advanceProgress(unsigned int intervals) override;
  // std::invalid_argument for 0, the total unchanged.
  void setProgressTotal(unsigned int inTotalIntervals) override;
  std::string getTextFromUser(const UserMessage& prompt) override;
  // std::range_error for an answer that is no promptResponse (a null answer included), has no value, or
  // names no choice.
  std::vector<UserMessage>::const_iterator getChoiceFromUser(const UserMessage& prompt,
                                                             const std::vector<UserMessage>& choices) override;
  void displayMessage(const UserMessage& message) override;
  void addEvent(const EventStatus& event) override;
  void addEvents(const std::vector<EventStatus>& events) override;
  void beginRun() override;
  void setRetry(int retry) override { retry_ = retry; }

 private:
  // A report: the host's answer, if any, is not read.
  void report(const XML_Element& element);
  // The answer parsed; null when the host answered nothing.
  boost::shared_ptr<XML_Element> ask(const XML_Element& element);
  const char* call(const XML_Element& element);
  void sendPercentage();
  boost::shared_ptr<XML_Element> createPrompt(const UserMessage& prompt, const std::string& type);
  std::string submitPromptAndGetResponseValue(const XML_Element& prompt);

  std::string operationCaption_;
  UserMessageStringifier& stringifier_;
  TC_Callback callback_;
  std::vector<EventStatus>& events_;
  std::uint32_t total_ = 100;
  std::uint32_t completed_ = 0;
  int retry_ = 0;
  std::recursive_mutex callbackLock_;
  std::recursive_mutex progressLock_;
  std::recursive_mutex eventsLock_;
};
