// Whether a value chosen for a parameter specifier fits it: a boolean "0" or "1", one of an
// enumeration's values, an integer within a numeric specifier's inclusive limits, any string.
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>

class BoolParameterSpecifier;
class EnumParameterSpecifier;
class NumericParameterSpecifier;
class StringParameterSpecifier;

// A signed integer of up to 64 bits' magnitude, read whole: decimal, "0x" hexadecimal or "0" octal, an
// optional "-" in front, no blanks anywhere.
struct Number {
  explicit Number(const std::string& text);
  bool valid = true;
  bool negative = false;
  std::uint64_t magnitude = 0;
};
bool operator<(const Number& a, const Number& b);

// Each check returns 0 for a valid value, else a nonzero result with the reason in `message`.
class TestParameterValidator : private boost::noncopyable {
 public:
  virtual ~TestParameterValidator() = default;
  int validate(const std::string& value, const StringParameterSpecifier& specifier, std::string& message) {
    return doValidate(value, specifier, message);
  }
  // std::invalid_argument for a specifier whose limits are no numbers or out of order.
  int validate(const std::string& value, const NumericParameterSpecifier& specifier, std::string& message) {
    return doValidate(value, specifier, message);
  }
  int validate(const std::string& value, const EnumParameterSpecifier& specifier, std::string& message) {
    return doValidate(value, specifier, message);
  }
  int validate(const std::string& value, const BoolParameterSpecifier& specifier, std::string& message) {
    return doValidate(value, specifier, message);
  }

 private:
  virtual int doValidate(const std::string& value, const StringParameterSpecifier& specifier, std::string& message) = 0;
  virtual int doValidate(const std::string& value, const NumericParameterSpecifier& specifier,
                         std::string& message) = 0;
  virtual int doValidate(const std::string& value, const EnumParameterSpecifier& specifier, std::string& message) = 0;
  virtual int doValidate(const std::string& value, const BoolParameterSpecifier& specifier, std::string& message) = 0;
};

class PellixTC_TestParameterValidator : public TestParameterValidator {
 private:
  int doValidate(const std::string& value, const StringParameterSpecifier& specifier, std::string& message) override;
  int doValidate(const std::string& value, const NumericParameterSpecifier& specifier, std::string& message) override;
  int doValidate(const std::string& value, const EnumParameterSpecifier& specifier, std::string& message) override;
  int doValidate(const std::string& value, const BoolParameterSpecifier& specifier, std::string& message) override;
};
