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

}  // namespace err
