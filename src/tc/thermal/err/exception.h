// The component's exception family: each carries the signature of the function that threw it and turns
// itself into a status event.
#pragma once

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

 protected:
  // The details after a line end, when there are any.
  std::ostream& printDetails(std::ostream& out) const;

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

}  // namespace err
