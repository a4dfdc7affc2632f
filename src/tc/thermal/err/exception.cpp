/*
 * Builds the descriptions and status events shared by the exception family. what() obtains its
 * text from the virtual print of the derived class, and print appends the details through
 * printDetails.
 */
#include "tc/thermal/err/exception.h"

#include <sstream>

namespace err {

namespace {
constexpr std::uint64_t softwareFailureEvent = 187;
constexpr std::uint64_t exceptionTextMessage = 186;
}  // namespace

const char* Exception::what() const noexcept {
  // An empty description_ means not built yet. Since what() is noexcept, an exception escaping
  // from print would end the program, so the handler returns a literal instead; description_ stays
  // empty and the next call tries again.
  if (description_.empty()) {
    try {
      std::ostringstream out;
      print(out);
      description_ = out.str();
    } catch (...) {
      return "err::Exception";
    }
  }
  return description_.c_str();
}

std::ostream& Exception::printDetails(std::ostream& out) const {
  if (!details_.empty()) out << '\n' << details_;
  return out;
}

EventStatus Exception::failureEvent(std::uint64_t event, std::uint64_t messageKey, const std::string& argument) {
  return EventStatus(event, failureCategory) << (UserMessage(messageKey) % argument);
}

EventStatus SoftwareAssertionError::toStatusEvent() const {
  return failureEvent(softwareFailureEvent, exceptionTextMessage, getMessage());
}

std::ostream& SoftwareAssertionError::print(std::ostream& out) const {
  out << "SoftwareAssertionError thrown by " << getThrower() << ": " << getMessage();
  return printDetails(out);
}

std::ostream& SoftwareInvalidArgument::print(std::ostream& out) const {
  out << "SoftwareInvalidArgument thrown by " << getThrower() << ": argumentName=" << argumentName_
      << ", argumentValue=" << argumentValue_ << ", " << getMessage();
  return printDetails(out);
}

}  // namespace err
