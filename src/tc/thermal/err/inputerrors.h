// The exceptions of input the component refuses: malformed XML text or files.
#pragma once

#include <cstdint>
#include <string>

#include "tc/thermal/err/exception.h"

namespace err {

// The common base of refused input; no event or description of its own.
class InputValidationError : public Exception {
 public:
  using Exception::Exception;
};

// XML that is not well formed: where the scanner stopped, the line up to the offending byte, and the file
// (empty when a string was parsed). The description points at the column with a caret line.
class XML_ParsingError : public InputValidationError {
 public:
  XML_ParsingError(const std::string& thrower, const std::string& message, const std::string& lineText,
                   std::uint32_t line, std::uint32_t column, const std::string& fileName)
      : InputValidationError(thrower, message), lineText_(lineText), line_(line), column_(column), fileName_(fileName) {}
  EventStatus toStatusEvent() const override;
  // Ends with a line end; the details are not written.
  std::ostream& print(std::ostream& out) const override;
  virtual std::string getLineText() const { return lineText_; }
  virtual std::uint32_t getLine() const { return line_; }
  virtual std::uint32_t getColumn() const { return column_; }
  virtual std::string getFileName() const { return fileName_; }

 private:
  std::string lineText_;
  std::uint32_t line_;
  std::uint32_t column_;
  std::string fileName_;
};

// A test parameter the user gave that its test does not take: the user's input, named with its value
// and why, never a fault of the software.
class ParameterValueError : public InputValidationError {
 public:
  ParameterValueError(const std::string& thrower, const std::string& message, const std::string& parameter,
                      const std::string& value, const std::string& reason)
      : InputValidationError(thrower, message), parameter_(parameter), value_(value), reason_(reason) {}
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;

 private:
  std::string parameter_;
  std::string value_;
  std::string reason_;
};

}  // namespace err
