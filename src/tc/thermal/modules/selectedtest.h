// The parameters a test runs with: for each of the template's parameters its fixed value, or the user's
// value or the default checked against the specifier. User parameters the template lacks are ignored.
#pragma once

#include <string>

#include "tc/thermal/catalog/testparameters.h"

class TestParameterSpecifier;
class TestParameterValidator;

class SelectedTestGeneratingTestParametersVisitor : public TestParametersVisitor {
 public:
  SelectedTestGeneratingTestParametersVisitor(TestParameterValidator& validator, const TestParameters& userParameters)
      : validator_(validator), userParameters_(userParameters) {}
  // std::range_error for a second walk.
  void visitTestParameters(const TestParameters& parameters) override;
  // std::invalid_argument when the user gave the fixed parameter, even the same value.
  void visitTestParameterValue(const std::string& nameSpace, const std::string& parameterName,
                               const TestParameterValue& value) override;
  // std::invalid_argument for a user parameter left open or a value the validator refuses.
  void visitBoolParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const BoolParameterSpecifier& specifier) override;
  void visitEnumParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const EnumParameterSpecifier& specifier) override;
  void visitNumericParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                      const NumericParameterSpecifier& specifier) override;
  void visitStringParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                     const StringParameterSpecifier& specifier) override;
  TestParameters getSelectedTestParameters() const { return result_; }

 private:
  template <typename Specifier>
  void selectValue(const std::string& nameSpace, const std::string& parameterName, const Specifier& specifier,
                   const std::string& prefix);

  bool visited_ = false;
  TestParameterValidator& validator_;
  const TestParameters& userParameters_;
  TestParameters result_;
};
