/*
 * Renders events and run outcomes as XML elements. createTestResultElement builds the testResult
 * element and passes its events, in list order, to the event writer it was given.
 * PellixTC_EventXMLifier lets addEventToTestResult make the part common to all three categories,
 * then extends the returned element for errors and warnings.
 */
#include "tc/thermal/modules/resultxml.h"

#include <stdexcept>

#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/xml/xmlelement.h"

namespace PellixTC_TestResultHelper {

// The category is settled before the parent is touched, so a refused event leaves no half-built
// child behind.
boost::shared_ptr<XML_Element> addEventToTestResult(const UserMessageStringifier& stringifier,
                                                    const EventTable& eventTable, const EventStatus& event,
                                                    const boost::shared_ptr<XML_Element>& parent) {
  const char* name = nullptr;
  switch (event.getCategory()) {
    case failureCategory: name = "error"; break;
    case warningCategory: name = "warning"; break;
    case informationCategory: name = "info"; break;
  }
  // The switch has no default: a value outside the three cases, such as 3 cast to EventCategory,
  // leaves name null and ends here.
  if (!name)
    throw std::range_error("PellixTC_TestResultHelper::addEventToTestResult: Unknown EventCategory of " +
                           std::to_string(static_cast<int>(event.getCategory())) + " for event with key of " +
                           std::to_string(event.getKey()));
  const boost::shared_ptr<XML_Element> element = parent->addChild(name);
  element->setAttribute("caption", stringifier.getString(eventTable.getTitle(event)));
  for (const UserMessage& message : event.getMessages()) element->appendText(stringifier.getString(message) + "\n");
  return element;
}

}  // namespace PellixTC_TestResultHelper

void PellixTC_EventXMLifier::appendEvent(const EventStatus& event, const boost::shared_ptr<XML_Element>& parent) {
  if (!parent) throw std::invalid_argument("PellixTC_EventXMLifier::appendEvent has a null parentElementPtr parameter");
  const boost::shared_ptr<XML_Element> element =
      PellixTC_TestResultHelper::addEventToTestResult(stringifier_, eventTable_, event, parent);
  // An info element is complete at this point; the defect code and repair are looked up for errors
  // and warnings only.
  if (event.getCategory() != failureCategory && event.getCategory() != warningCategory) return;
  element->setAttribute("errorCode", eventTable_.getDefectCode(event));
  Optional<UserMessage> repair = eventTable_.getRecommendedRepair(event);
  if (repair.isValid()) element->addChild("repairAction")->appendText(stringifier_.getString(repair.value()));
}

boost::shared_ptr<XML_Element> PellixTC_TestResultXMLifier::createTestResultElement(
    const std::string& state, const std::string& testTime, const int& delay, const std::vector<EventStatus>& events,
    const std::string& location) {
  const boost::shared_ptr<XML_Element> element(new XML_ElementStub("testResult"));
  element->setAttribute("currentState", state);
  element->setAttribute("testTime", testTime);
  element->setAttribute("testDelayTime", std::to_string(delay));
  if (!location.empty()) element->setAttribute("deviceLocation", location);
  // An exception from the writer passes through, and the partly filled element is dropped with its
  // last pointer.
  for (const EventStatus& event : events) eventXMLifier_.appendEvent(event, element);
  return element;
}
