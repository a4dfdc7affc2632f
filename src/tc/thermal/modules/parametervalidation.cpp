#include "tc/thermal/modules/parametervalidation.h"

#include <stdexcept>

#include "tc/thermal/base/utility.h"
#include "tc/thermal/catalog/testparameters.h"

Number::Number(const std::string& text) {
  if (text.empty() || text.find_first_of(" \t\n\r") != std::string::npos) {
    valid = false;
    return;
  }
  negative = text[0] == '-';
  try {
    magnitude = Utility::our_lexical_cast<std::uint64_t>(negative ? text.substr(1) : text);
  } catch (const std::invalid_argument&) {
    magnitude = 0;
    negative = false;
    valid = false;
  }
  // A minus sign is the user's: "-0" lies below a minimum of 0, as every other negative does, and is
  // never read as the 0 a test would take.
}

bool operator<(const Number& a, const Number& b) {
  if (a.negative != b.negative) return a.negative;
  return a.negative ? b.magnitude < a.magnitude : a.magnitude < b.magnitude;
}

int PellixTC_TestParameterValidator::doValidate(const std::string&, const StringParameterSpecifier&, std::string&) {
  return 0;
}

int PellixTC_TestParameterValidator::doValidate(const std::string& value, const NumericParameterSpecifier& specifier,
                                                std::string& message) {
  const std::string function = "PellixTC_TestParameterValidator::doValidate(numeric)";
  const Number number(value);
  if (!number.valid) {
    message = "Value is not a valid numeric string";
    return 1;
  }
  const Number min(specifier.getMinValue());
  if (!min.valid)
    throw std::invalid_argument(function + ": minimum value ('" + specifier.getMinValue() +
                                "') is not a valid numeric string");
  const Number max(specifier.getMaxValue());
  if (!max.valid)
    throw std::invalid_argument(function + ": maximum value ('" + specifier.getMaxValue() +
                                "') is not a valid numeric string");
  if (max < min)
    throw std::invalid_argument(function + ": maximum value ('" + specifier.getMaxValue() +
                                "') is less than minimum value ('" + specifier.getMinValue() + "')");
  if (number < min) {
    message = "Value is below the minimum value";
    return 2;
  }
  if (max < number) {
    message = "Value is above the maximum value";
    return 3;
  }
  return 0;
}

int PellixTC_TestParameterValidator::doValidate(const std::string& value, const EnumParameterSpecifier& specifier,
                                                std::string& message) {
  if (specifier.getPossibleValues().count(value)) return 0;
  message = "Value is not among the set of possible values";
  return 1;
}

int PellixTC_TestParameterValidator::doValidate(const std::string& value, const BoolParameterSpecifier&,
                                                std::string& message) {
  if (value == "0" || value == "1") return 0;
  message = "Value is neither '0' (false) or '1' (true)";
  return 1;
}
