// The component's exception family: each carries the signature of the function that threw it and turns
// itself into a status event.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

#include "tc/thermal/err/eventstatus.h"

namespace err {

class Exception : public std::exception {
 public:
  Exception(const std::string& thrower, const std::string& message) : thrower_(thrower), message_(message) {}
  // Built on the first call and kept.
  const char* what() const noexcept override;
  virtual std::string getThrower() const { return thrower_; }
  virtual std::string getMessage() const { return message_; }
  virtual std::string getDetails() const { return details_; }
  virtual EventStatus toStatusEvent() const = 0;
  virtual void setDetails(const std::string& details) { details_ = details; }
  virtual std::ostream& print(std::ostream& out) const = 0;

  // The access layer's names for the same operations.
  std::string getWhere() const { return getThrower(); }
  std::string getDetail() const { return getDetails(); }
  void setDetail(const std::string& detail) { setDetails(detail); }
  EventStatus toStatusEntry() const { return toStatusEvent(); }

 protected:
  // The details after a line end, when there are any.
  std::ostream& printDetails(std::ostream& out) const;
  // A failure event carrying one user message whose one argument is `argument`.
  static EventStatus failureEvent(std::uint64_t event, std::uint64_t messageKey, const std::string& argument);

 private:
  std::string thrower_;
  std::string message_;
  mutable std::string description_;
  std::string details_;
};

// A violated internal assumption: an empty pointer handed to a constructor, an impossible state.
class SoftwareAssertionError : public Exception {
 public:
  using Exception::Exception;
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
};

// An argument a function refuses; its event is that of SoftwareAssertionError.
class SoftwareInvalidArgument : public SoftwareAssertionError {
 public:
  SoftwareInvalidArgument(const std::string& thrower, const std::string& message, const std::string& argumentName,
                          const std::string& argumentValue)
      : SoftwareAssertionError(thrower, message), argumentName_(argumentName), argumentValue_(argumentValue) {}
  std::ostream& print(std::ostream& out) const override;
  virtual std::string getArgumentName() const { return argumentName_; }
  virtual std::string getArgumentValue() const { return argumentValue_; }

 private:
  std::string argumentName_;
  std::string argumentValue_;
};

}  // namespace err
