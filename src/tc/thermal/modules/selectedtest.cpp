/*
 * Turns a test template and the user's values into the set of fixed values that a test is run
 * with. The template walks itself past the visitor: fixed parameters are copied by their own visit
 * method, while the four kinds of specifier go through one shared selection that picks the user's
 * value or the default and has the validator check it. Results gather in result_ and are complete
 * only after a walk that did not throw, since the first conflict ends it. One visitor serves one
 * walk.
 */
#include "tc/thermal/modules/selectedtest.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/modules/parametervalidation.h"

namespace {

// Starts the message of every exception thrown here; the tests compare those texts in full.
const std::string visitor = "SelectedTestGeneratingTestParametersVisitor::";

// Leaves the parenthesis open: the caller adds its own details and closes it, as in
// (nameSpace='TestAlgorithm'; parameterName='fixed'; value='7').
std::string named(const std::string& nameSpace, const std::string& parameterName) {
  return "(nameSpace='" + nameSpace + "'; parameterName='" + parameterName + "'; ";
}

}  // namespace

void SelectedTestGeneratingTestParametersVisitor::visitTestParameters(const TestParameters&) {
  // Checked before anything is added, so a second walk leaves the first result as it was.
  if (visited_)
    throw std::range_error(visitor + "visitTestParameters called more than once on the same visitor instance");
  // Set at the start of the walk, so a visitor whose walk failed halfway cannot be used again
  // either.
  visited_ = true;
}

void SelectedTestGeneratingTestParametersVisitor::visitTestParameterValue(const std::string& nameSpace,
                                                                          const std::string& parameterName,
                                                                          const TestParameterValue& value) {
  const int status = userParameters_.getParameterStatus(nameSpace, parameterName);
  // The one accepted case for a fixed parameter: the user's set must not contain it in any form.
  if (status == TestParameters::absent) {
    result_.addParameter(nameSpace, parameterName, boost::make_shared<TestParameterValue>(value.getValue()));
    return;
  }
  // The user's value is read only when the status says there is one; any other status is worded as
  // unassigned.
  const std::string found = status == TestParameters::assigned
                                ? "assigned, with value='" + userParameters_.getParameterValue(nameSpace, parameterName) + "'"
                                : "unassigned";
  throw std::invalid_argument(visitor + "visitTestParameterValue: While visiting a fixed parameter " +
                              named(nameSpace, parameterName) + "value='" + value.getValue() +
                              "'): the parameter is also found in the user parameters (" + found + ")");
}

// Shared by the four specifier visits. The specifier's static type is kept so that validate is
// called with the concrete kind, and the prefix carries the caller's part of the message.
template <typename Specifier>
void SelectedTestGeneratingTestParametersVisitor::selectValue(const std::string& nameSpace,
                                                              const std::string& parameterName,
                                                              const Specifier& specifier, const std::string& prefix) {
  // A placeholder that does not reach the result: each branch below either replaces it or throws.
  std::string value = "???";
  const int status = userParameters_.getParameterStatus(nameSpace, parameterName);
  if (status == TestParameters::absent) {
    // The default gets no exemption from the check below: a default of 90 with a maximum of 60 is
    // refused, in the same words as a user's value.
    value = specifier.getDefaultValue();
  } else if (status == TestParameters::unassigned) {
    // The user's set holds a specifier under this name, so there is no single value to take.
    throw std::invalid_argument(prefix +
                                "The associated user parameter should either not exist or be assigned an actual "
                                "value, but is found to be a parameter specifier (unassigned).");
  } else if (status == TestParameters::assigned) {
    value = userParameters_.getParameterValue(nameSpace, parameterName);
  } else {
    // A different exception type from the refusals above, because a status outside the three known
    // ones is not something the user entered.
    throw std::range_error(prefix + "The associated user parameter has an unknown state (" + std::to_string(status) +
                           ").");
  }
  std::string message;
  // A true return means refused, and message then holds the reason. Name, value and reason are
  // also passed separately, so that the error can build an event that names them.
  if (validator_.validate(value, specifier, message))
    throw err::ParameterValueError(visitor + "selectValue",
                                   prefix + "The associated user parameter value of '" + value + "'" +
                                       (value.empty() ? " (empty string)" : "") + " is invalid: " + message,
                                   parameterName, value, message);
  // Stores the text as given, not a normalised number: "0x3c" stays "0x3c".
  result_.addParameter(nameSpace, parameterName, boost::make_shared<TestParameterValue>(value));
}

void SelectedTestGeneratingTestParametersVisitor::visitBoolParameterSpecifier(const std::string& nameSpace,
                                                                              const std::string& parameterName,
                                                                              const BoolParameterSpecifier& specifier) {
  selectValue(nameSpace, parameterName, specifier,
              visitor + "visitBoolParameterSpecifier: While visiting a boolean parameter specifier " +
                  named(nameSpace, parameterName) + "defaultValue='" + specifier.getDefaultValue() + "'): ");
}

void SelectedTestGeneratingTestParametersVisitor::visitEnumParameterSpecifier(const std::string& nameSpace,
                                                                              const std::string& parameterName,
                                                                              const EnumParameterSpecifier& specifier) {
  std::string possible;
  // Puts the closing and opening quotes between values and leaves the outermost pair to the
  // message: a, b and c become a', 'b', 'c here and 'a', 'b', 'c' in the text.
  for (const std::string& value : specifier.getPossibleValues()) possible += (possible.empty() ? "" : "', '") + value;
  selectValue(nameSpace, parameterName, specifier,
              visitor + "visitEnumParameterSpecifier: While visiting an enumeration parameter specifier " +
                  named(nameSpace, parameterName) + "defaultValue='" + specifier.getDefaultValue() +
                  "'; possible values='" + possible + "'): ");
}

void SelectedTestGeneratingTestParametersVisitor::visitNumericParameterSpecifier(
    const std::string& nameSpace, const std::string& parameterName, const NumericParameterSpecifier& specifier) {
  // The bounds are included in the prefix so that a range refusal shows what was allowed.
  selectValue(nameSpace, parameterName, specifier,
              visitor + "visitNumericParameterSpecifier: While visiting a numeric parameter specifier " +
                  named(nameSpace, parameterName) + "defaultValue='" + specifier.getDefaultValue() + "'; minValue='" +
                  specifier.getMinValue() + "'; maxValue='" + specifier.getMaxValue() + "'): ");
}

void SelectedTestGeneratingTestParametersVisitor::visitStringParameterSpecifier(
    const std::string& nameSpace, const std::string& parameterName, const StringParameterSpecifier& specifier) {
  selectValue(nameSpace, parameterName, specifier,
              visitor + "visitStringParameterSpecifier: While visiting a string parameter specifier " +
                  named(nameSpace, parameterName) + "defaultValue='" + specifier.getDefaultValue() + "'): ");
}
