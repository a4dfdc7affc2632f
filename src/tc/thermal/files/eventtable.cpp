/*
 * Parses an XML event list into a map from numeric key to title, repair and defect code, then
 * answers lookups from that map. Construction does all the loading: parse, checksum comparison,
 * root name, then one entry for each "evt" child, with any bad value ending the load in an
 * exception. Queries take the key from an event status and touch only the map, not the file.
 * Repair and defect code queries also judge the status's own category, which is not compared with
 * the category in the file.
 */
#include "tc/thermal/files/eventtable.h"

#include <algorithm>
#include <stdexcept>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

const char* const className = "EventTableImpl";
constexpr std::uint64_t missingTextMessage = 2;

// False for empty text, a sign, a space or a decimal point. Checking this ahead of lexical_cast
// matters because Boost accepts "-1" for an unsigned type and wraps it to a huge number.
bool isDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}


// Fills %1% and %2% only. The caller must feed exactly the arguments its text still needs, since
// boost::format throws when there are too few or too many.
boost::format message(const char* text, const char* operation) {
  return boost::format(text) % className % operation;
}

// One rule shared by loading and queries: events of these two categories must carry an errorCode
// and a repair element, and others must have neither.
bool needsCode(EventCategory category) { return category == failureCategory || category == warningCategory; }

}  // namespace

// Looks at the given list alone, not at deeper descendants. The result holds the same shared
// elements, not copies of them.
XML_Element::ElementList selectElementsByName(const XML_Element::ElementList& elements, const std::string& name) {
  XML_Element::ElementList selected;
  std::copy_if(elements.begin(), elements.end(), std::back_inserter(selected), ElementNameEquals(name));
  return selected;
}

EventTableImpl::EventTableImpl(TextFileAccessor& file, std::uint32_t expectedChecksum)
    : file_(file), expectedChecksum_(expectedChecksum) {
  // Virtual dispatch inside a constructor stops at this class, so an override of initialize in a
  // derived class is not run from here.
  initialize();
}

// Sets the flag only after the last event is accepted, so a load that throws part way never counts
// as initialized. Children of the root with another name than "evt" are skipped without an error.
void EventTableImpl::initialize() {
  // A repeated call after a successful load returns here and does not read the file again.
  if (initialized_) return;
  const char* operation = "EventTableImpl::initialize";
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root = parser.parseFile(file_, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false);
  const std::uint32_t actual = computeTextChecksum(file_.readContents());
  if (actual != expectedChecksum_)
    throw std::invalid_argument((message("%1%::%2%: Incorrect checksum from %3%, actual: %4%, expected: %5%", operation) %
                                 file_.getFileName() % actual % expectedChecksum_)
                                    .str());
  if (root->getName() != "events")
    throw std::invalid_argument((message("%1%::%2%: Incorrect tagname in %3%, actual: '%4%', expected: '%5%'", operation) %
                                 file_.getFileName() % root->getName() % "events")
                                    .str());
  for (const auto& event : selectElementsByName(root->getChildren(), "evt")) handleEventXML_Element(*event);
  initialized_ = true;
}

// Checks the attributes, then the child elements, and stores the entry as the last step, so an
// event that fails leaves nothing in the table.
void EventTableImpl::handleEventXML_Element(const XML_Element& event) {
  const char* operation = "EventTableImpl::handleEventXML_Element";
  const XML_Element::AttributeList attributes = event.getAttributes();
  const std::string id = findAttributeValue(attributes, "id");
  if (!isDigits(id)) throw std::invalid_argument((message("%1%::%2%: Invalid 'id' attribute: '%3%'", operation) % id).str());
  const std::string title = findAttributeValue(attributes, "title");
  if (!isDigits(title))
    throw std::invalid_argument((message("%1%::%2%: Invalid 'title' attribute: '%3%'", operation) % title).str());
  const std::string categoryText = findAttributeValue(attributes, "category");
  EventCategory category;
  if (categoryText == "failure")
    category = failureCategory;
  else if (categoryText == "warning")
    category = warningCategory;
  else if (categoryText == "information")
    category = informationCategory;
  else
    throw std::invalid_argument((message("%1%::%2%: Invalid 'category' attribute: '%3%'", operation) % categoryText).str());
  // Leading zeros vanish, so "007" and "7" are the same key. Digits beyond the 64-bit range, such
  // as 18446744073709551616, pass isDigits but make lexical_cast throw bad_lexical_cast rather
  // than invalid_argument.
  const std::uint64_t key = boost::lexical_cast<std::uint64_t>(id);
  EventEntry entry;
  entry.title = boost::lexical_cast<std::uint64_t>(title);
  handleEventChildrenXML_Elements(event, key, category, entry);
  // With a duplicate key the later event in the file replaces the earlier one.
  table_[key] = entry;
}

// Enforces the element rules for the category and fills in the code and repair of the caller's
// entry. For an information event the entry keeps its defaults: an empty code and repair 0.
void EventTableImpl::handleEventChildrenXML_Elements(const XML_Element& event, std::uint64_t key,
                                                     EventCategory category, EventEntry& entry) const {
  const char* operation = "EventTableImpl::handleEventChildrenXML_Elements";
  // The iterators found below point into this list, so it has to stay alive until the end of the
  // method. Only the first element of each name is looked at.
  const XML_Element::ElementList children = event.getChildren();
  const auto errorCode = std::find_if(children.begin(), children.end(), ElementNameEquals("errorCode"));
  const auto repair = std::find_if(children.begin(), children.end(), ElementNameEquals("repair"));
  if (!needsCode(category)) {
    if (errorCode != children.end())
      throw std::invalid_argument(
          (message("%1%::%2%: Non-failure / Non-warning Event with key '%3%' has an 'errorCode' element, but should not",
                   operation) %
           key)
              .str());
    if (repair != children.end())
      throw std::invalid_argument(
          (message("%1%::%2%: Non-failure / Non-warning Event with key '%3%' has a 'repair' element, but should not",
                   operation) %
           key)
              .str());
    return;
  }
  if (errorCode == children.end())
    throw std::invalid_argument(
        (message("%1%::%2%: Failure Event with key '%3%' is missing the 'errorCode' element", operation) % key).str());
  if (repair == children.end())
    throw std::invalid_argument(
        (message("%1%::%2%: Failure Event with key '%3%' is missing the 'repair' element", operation) % key).str());
  const std::string code = (*errorCode)->getText();
  const char letter = category == warningCategory ? 'W' : 'F';
  // A failure needs F and a warning W, followed by at least one digit: "F12" passes for a failure,
  // while "F", "W12" and "F1x" are rejected.
  if (code.size() < 2 || code[0] != letter || !isDigits(code.substr(1)))
    throw std::invalid_argument(
        (message("%1%::%2%: Failure event with key '%3%' has invalid 'errorCode' element: '%4%'", operation) % key % code)
            .str());
  entry.defectCode = code;
  const std::string repairText = (*repair)->getText();
  // The repair element must be present but may be empty. Repair then stays 0, which
  // getRecommendedRepair reports as no repair.
  if (repairText.empty()) return;
  if (!isDigits(repairText))
    throw std::invalid_argument(
        (message("%1%::%2%: Failure event with key '%3%' has invalid 'repair' element: '%4%'", operation) % key %
         repairText)
            .str());
  entry.repair = boost::lexical_cast<std::uint64_t>(repairText);
}

// Throws domain_error, while bad file data and unsuitable categories give invalid_argument, so a
// caller can tell the cases apart.
void EventTableImpl::checkInitialized(const char* operation) const {
  if (!initialized_) throw std::domain_error((message("%1%::%2%: initialized was not called yet.", operation)).str());
}

UserMessage EventTableImpl::getTitle(const EventStatus& status) const {
  checkInitialized("EventTableImpl::getTitle");
  const auto found = table_.find(status.getKey());
  // A title of 0 in the file is treated like an unknown key: both give the fallback message with
  // the key as its argument.
  if (found == table_.end() || found->second.title == 0)
    return UserMessage(missingTextMessage) % static_cast<unsigned long long>(status.getKey());
  return UserMessage(found->second.title);
}

// Has three outcomes: an unknown key gives the fallback message, a known event with repair 0 gives
// an empty optional, and any other gives its repair message.
Optional<UserMessage> EventTableImpl::getRecommendedRepair(const EventStatus& status) const {
  const char* operation = "EventTableImpl::getRecommendedRepair";
  checkInitialized(operation);
  if (!needsCode(status.getCategory()))
    throw std::invalid_argument(message("%1%::%2%: Event category is not 'FAILURE' or 'WARNING'", operation).str());
  Optional<UserMessage> repair;
  const auto found = table_.find(status.getKey());
  if (found == table_.end())
    repair = UserMessage(missingTextMessage) % static_cast<unsigned long long>(status.getKey());
  else if (found->second.repair != 0)
    repair = UserMessage(found->second.repair);
  return repair;
}

std::string EventTableImpl::getDefectCode(const EventStatus& status) const {
  const char* operation = "EventTableImpl::getDefectCode";
  checkInitialized(operation);
  if (!needsCode(status.getCategory()))
    throw std::invalid_argument(message("%1%::%2%: event category is not 'FAILURE' or 'WARNING'", operation).str());
  // An entry without a code can be met here when the file lists the key as information but the
  // status says failure or warning. For key 42 the result is then "MISSING_EVENT_42", as for an
  // unknown key.
  const auto found = table_.find(status.getKey());
  if (found == table_.end() || found->second.defectCode.empty())
    return (boost::format("MISSING_EVENT_%1%") % status.getKey()).str();
  return found->second.defectCode;
}
