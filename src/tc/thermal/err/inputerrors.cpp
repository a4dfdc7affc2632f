/*
 * Turns refused input into descriptions and status events. Both print functions end their text
 * with a line end and leave the details out, unlike those that finish with printDetails.
 */
#include "tc/thermal/err/inputerrors.h"

#include <ostream>

namespace err {

namespace {
constexpr std::uint64_t xmlParsingEvent = 198;
constexpr std::uint64_t fileNameMessage = 347;
constexpr std::uint64_t parameterRefusedEvent = 477;
constexpr std::uint64_t parameterRefusedMessage = 1996;
}  // namespace

EventStatus ParameterValueError::toStatusEvent() const {
  // The three arguments fill the message in this order: parameter, value, reason. The description
  // holds none of them, only the message text.
  return EventStatus(parameterRefusedEvent, failureCategory)
         << (UserMessage(parameterRefusedMessage) % parameter_ % value_ % reason_);
}

std::ostream& ParameterValueError::print(std::ostream& out) const {
  return out << "ParameterValueError thrown by " << getThrower() << ": " << getMessage() << '\n';
}

EventStatus XML_ParsingError::toStatusEvent() const {
  // XML parsed from a string has no file to name, so its event goes without a message.
  if (fileName_.empty()) return EventStatus(xmlParsingEvent, failureCategory);
  return failureEvent(xmlParsingEvent, fileNameMessage, fileName_);
}

std::ostream& XML_ParsingError::print(std::ostream& out) const {
  out << "XML_ParsingError thrown by " << getThrower() << ": line=" << line_ << ", column=" << column_
      << ", filename=" << fileName_ << ", " << getMessage() << '\n'
      << lineText_ << '\n';
  // One blank per column before the offending one, never past the end of the line text.
  for (std::uint64_t i = 1; i < column_ && i < lineText_.size(); ++i) out << ' ';
  // Written even when the loop adds no blanks, as for column 0 or an empty line.
  return out << "^\n";
}

}  // namespace err
