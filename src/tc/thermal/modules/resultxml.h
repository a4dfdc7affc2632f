// The result XML of the commands: one error, warning or info element per event, and the testResult
// element that answers a test run.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/err/eventstatus.h"

class EventTable;
class UserMessageStringifier;
class XML_Element;

class EventXMLifier : private boost::noncopyable {
 public:
  virtual ~EventXMLifier() = default;
  virtual void appendEvent(const EventStatus& event, const boost::shared_ptr<XML_Element>& parent) = 0;
};

// An error or warning carries its caption, errorCode, one text line per message and the repairAction
// child when the event has a repair; an info element its caption and message lines only.
class PellixTC_EventXMLifier : public EventXMLifier {
 public:
  PellixTC_EventXMLifier(UserMessageStringifier& stringifier, EventTable& eventTable)
      : stringifier_(stringifier), eventTable_(eventTable) {}
  // std::range_error for a category other than failure, warning and information; nothing is added.
  void appendEvent(const EventStatus& event, const boost::shared_ptr<XML_Element>& parent) override;

 private:
  UserMessageStringifier& stringifier_;
  EventTable& eventTable_;
};

class TestResultXMLifier : private boost::noncopyable {
 public:
  virtual ~TestResultXMLifier() = default;
  virtual boost::shared_ptr<XML_Element> createTestResultElement(const std::string& state, const std::string& testTime,
                                                                 const int& delay,
                                                                 const std::vector<EventStatus>& events,
                                                                 const std::string& location) = 0;
};

class PellixTC_TestResultXMLifier : public TestResultXMLifier {
 public:
  PellixTC_TestResultXMLifier(UserMessageStringifier& stringifier, EventTable& eventTable,
                              EventXMLifier& eventXMLifier)
      : stringifier_(stringifier), eventTable_(eventTable), eventXMLifier_(eventXMLifier) {}
  // deviceLocation only when the location is not empty; an event the writer refuses fails the whole.
  boost::shared_ptr<XML_Element> createTestResultElement(const std::string& state, const std::string& testTime,
                                                         const int& delay, const std::vector<EventStatus>& events,
                                                         const std::string& location) override;
  // Kept beside the event writer, which renders with them.
  UserMessageStringifier& stringifier() const { return stringifier_; }
  EventTable& eventTable() const { return eventTable_; }

 private:
  UserMessageStringifier& stringifier_;
  EventTable& eventTable_;
  EventXMLifier& eventXMLifier_;
};
