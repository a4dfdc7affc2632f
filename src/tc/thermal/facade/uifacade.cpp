/*
 * Carries progress, prompts and events from a running operation to the host as XML text passed to
 * one callback. Reports ignore the answer, while prompts parse it and turn an unusable one into
 * std::range_error. Progress is kept as completed and total intervals and sent as a percentage.
 * Events go into a list owned by the caller, which beginRun empties for a new run.
 */
#include "tc/thermal/facade/uifacade.h"

#include <sstream>
#include <stdexcept>

#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/xml/xmlelement.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

XML_ElementStub element(const std::string& name) { return XML_ElementStub(name); }

}  // namespace

// The stringifier and the run's event list are held by reference, so both must outlive the facade.
PellixTC_UI_Facade::PellixTC_UI_Facade(const std::string& operationCaption, UserMessageStringifier& stringifier,
                                       EventTable&, TC_Callback callback, std::vector<EventStatus>& runEvents)
    : operationCaption_(operationCaption), stringifier_(stringifier), callback_(callback), events_(runEvents) {}

const char* PellixTC_UI_Facade::call(const XML_Element& message) {
  std::ostringstream text;
  message.write(text);
  // Without a callback nothing reaches the host; a prompt then fails as one answered with nothing.
  return callback_ ? callback_(text.str().c_str()) : nullptr;
}

void PellixTC_UI_Facade::report(const XML_Element& message) {
  std::lock_guard<std::recursive_mutex> guard(callbackLock_);
  call(message);
}

boost::shared_ptr<XML_Element> PellixTC_UI_Facade::ask(const XML_Element& message) {
  // Held until the answer is parsed, so other threads' reports wait while the operator is being
  // asked. Being recursive, it lets a callback report again on the same thread.
  std::lock_guard<std::recursive_mutex> guard(callbackLock_);
  const char* answer = call(message);
  if (!answer) return boost::shared_ptr<XML_Element>();
  // Parsing works on a copy, so it no longer depends on the buffer the callback returned.
  const std::string copy(answer);
  XML_ParserStub parser;
  return parser.parseString(copy);
}

void PellixTC_UI_Facade::sendPercentage() {
  std::lock_guard<std::recursive_mutex> guard(progressLock_);
  // Counts at or past the total give 100, so the host never sees more; otherwise the division
  // rounds down: 1 of 3 gives 33, 30 of 40 gives 75.
  const std::uint32_t percent = completed_ >= total_ ? 100u : completed_ * 100u / total_;
  XML_ElementStub update("diagUpdate");
  update.setAttribute("percentComplete", std::to_string(percent));
  report(update);
}

void PellixTC_UI_Facade::setOperationCaption(const UserMessage& caption) {
  XML_ElementStub update("diagUpdate");
  update.setAttribute("OperationCaption", stringifier_.getString(caption));
  report(update);
}

void PellixTC_UI_Facade::setProgress(unsigned int completedIntervals) {
  std::lock_guard<std::recursive_mutex> guard(progressLock_);
  completed_ = completedIntervals;
  // Sent with the progress lock still held, so percentages reach the host in the order the counts
  // changed.
  sendPercentage();
}

void PellixTC_UI_Facade::advanceProgress(unsigned int intervals) {
  std::lock_guard<std::recursive_mutex> guard(progressLock_);
  completed_ += intervals;
  sendPercentage();
}

void PellixTC_UI_Facade::setProgressTotal(unsigned int inTotalIntervals) {
  std::lock_guard<std::recursive_mutex> guard(progressLock_);
  // With a total of zero, any completed count would be reported as 100 percent.
  if (inTotalIntervals == 0)
    throw std::invalid_argument("PellixTC_UI_Facade::setProgressTotal: inTotalIntervals must be greater than zero");
  total_ = inTotalIntervals;
  // This call carries no percentage; the new total shows in the next setProgress or
  // advanceProgress.
  report(element("bogus"));
}

boost::shared_ptr<XML_Element> PellixTC_UI_Facade::createPrompt(const UserMessage& prompt, const std::string& type) {
  std::string text = stringifier_.getString(prompt);
  // Retry counts of 0 and 1 leave the prompt as it is; from 2 on, message 308 with the count
  // follows after a blank.
  if (retry_ > 1) text += " " + stringifier_.getString(UserMessage(308) % retry_);
  boost::shared_ptr<XML_Element> element(new XML_ElementStub("diagPrompt"));
  element->setAttribute("caption", operationCaption_);
  element->setAttribute("type", type);
  element->appendText(text);
  return element;
}

std::string PellixTC_UI_Facade::submitPromptAndGetResponseValue(const XML_Element& prompt) {
  static const std::string where = "PellixTC_UI_Facade::submitPromptAndGetResponseValue: ";
  const boost::shared_ptr<XML_Element> answer = ask(prompt);
  // A null answer becomes an empty name and so fails the next check like any other wrong element.
  const std::string name = answer ? answer->getName() : std::string();
  if (name != "promptResponse")
    throw std::range_error(where + "callback response is not 'promptResponse' but is '" + name + "'");
  const XML_Element::AttributeList attributes = answer->getAttributes();
  // Only a missing attribute is refused here; an empty value is passed on, so getTextFromUser can
  // return empty text.
  if (findAttribute(attributes, "value") == attributes.end())
    throw std::range_error(where + "'promptResponse' tag is missing the 'value' attribute");
  return findAttributeValue(attributes, "value");
}

std::string PellixTC_UI_Facade::getTextFromUser(const UserMessage& prompt) {
  return submitPromptAndGetResponseValue(*createPrompt(prompt, "text"));
}

// The returned iterator points into the caller's vector, which must stay alive and unchanged while
// it is used.
std::vector<UserMessage>::const_iterator PellixTC_UI_Facade::getChoiceFromUser(const UserMessage& prompt,
                                                                               const std::vector<UserMessage>& choices) {
  if (choices.empty()) throw std::invalid_argument("PellixTC_UI_Facade::getChoiceFromUser:  choices should not be empty");
  const boost::shared_ptr<XML_Element> element = createPrompt(prompt, "button");
  // The options carry captions but no numbers, so their order is what ties the answer to a choice.
  for (const UserMessage& choice : choices) element->addChild("option")->setAttribute("caption", stringifier_.getString(choice));
  const std::string value = submitPromptAndGetResponseValue(*element);
  unsigned int index = 0;
  try {
    index = Utility::our_lexical_cast<unsigned int>(value);
  } catch (const std::invalid_argument& error) {
    // Changes the exception type so that a value that is not a number reaches the caller as the
    // same std::range_error as other bad answers.
    throw std::range_error(error.what());
  }
  // The answer counts from zero: with three choices "2" picks the last and "3" is refused.
  if (index >= choices.size())
    throw std::range_error("PellixTC_UI_Facade::getChoiceFromUser: value from callback: " + value +
                           " is not in range of possible choices: " + std::to_string(choices.size()));
  return choices.begin() + index;
}

void PellixTC_UI_Facade::displayMessage(const UserMessage& message) {
  // A prompt with one button, captioned by message 120, so the call waits for the host's answer
  // and throws if that is unusable. The returned iterator is dropped, as it would point into the
  // temporary vector.
  getChoiceFromUser(message, std::vector<UserMessage>(1, UserMessage(120)));
}

void PellixTC_UI_Facade::addEvent(const EventStatus& event) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  events_.push_back(event);
  report(element("bogus"));
}

void PellixTC_UI_Facade::addEvents(const std::vector<EventStatus>& events) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  // The argument must not be the run's own list, because insert may not read from the vector it is
  // growing.
  events_.insert(events_.end(), events.begin(), events.end());
  report(element("bogus"));
}

void PellixTC_UI_Facade::beginRun() {
  dbg::traceStream(0) << "PellixTC_UI_Facade::beginRun()" << std::endl;
  // Taken before setProgress takes the progress lock, which keeps to the lock order of the class.
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  dbg::traceStream(0) << "PellixTC_UI_Facade::beginRun() - mutex locked" << std::endl;
  // Sends 0 percent; the total and the retry count keep their values from before.
  setProgress(0);
  dbg::traceStream(0) << "PellixTC_UI_Facade::beginRun() - report progress" << std::endl;
  // Empties the caller's own vector, so results of an earlier run must be copied out before this
  // call.
  events_.clear();
  dbg::traceStream(0) << "PellixTC_UI_Facade::beginRun() - event status created" << std::endl;
}
