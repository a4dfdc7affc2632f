#include "tc/thermal/err/inputerrors.h"

#include <ostream>

namespace err {

namespace {
constexpr std::uint64_t xmlParsingEvent = 198;
constexpr std::uint64_t fileNameMessage = 347;
}  // namespace

EventStatus XML_ParsingError::toStatusEvent() const {
  if (fileName_.empty()) return EventStatus(xmlParsingEvent, failureCategory);
  return failureEvent(xmlParsingEvent, fileNameMessage, fileName_);
}

std::ostream& XML_ParsingError::print(std::ostream& out) const {
  out << "XML_ParsingError thrown by " << getThrower() << ": line=" << line_ << ", column=" << column_
      << ", filename=" << fileName_ << ", " << getMessage() << '\n'
      << lineText_ << '\n';
  // One blank per column before the offending one, never past the end of the line text.
  for (std::uint64_t i = 1; i < column_ && i < lineText_.size(); ++i) out << ' ';
  return out << "^\n";
}

}  // namespace err
