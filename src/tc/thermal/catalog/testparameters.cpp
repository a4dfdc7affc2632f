#include "tc/thermal/catalog/testparameters.h"

#include <stdexcept>

const std::string testAlgorithmNameSpace = "TestAlgorithm";

namespace {

const char separator = ' ';

}  // namespace

void TestParameterValue::accept(const std::string& nameSpace, const std::string& parameterName,
                                TestParametersVisitor& visitor) const {
  visitor.visitTestParameterValue(nameSpace, parameterName, *this);
}

void BoolParameterSpecifier::accept(const std::string& nameSpace, const std::string& parameterName,
                                    TestParametersVisitor& visitor) const {
  visitor.visitBoolParameterSpecifier(nameSpace, parameterName, *this);
}

EnumParameterSpecifier::EnumParameterSpecifier(const std::string& defaultValue) : TestParameterSpecifier(defaultValue) {
  possibleValues_.insert(defaultValue);
}

void EnumParameterSpecifier::accept(const std::string& nameSpace, const std::string& parameterName,
                                    TestParametersVisitor& visitor) const {
  visitor.visitEnumParameterSpecifier(nameSpace, parameterName, *this);
}

void NumericParameterSpecifier::accept(const std::string& nameSpace, const std::string& parameterName,
                                       TestParametersVisitor& visitor) const {
  visitor.visitNumericParameterSpecifier(nameSpace, parameterName, *this);
}

void StringParameterSpecifier::accept(const std::string& nameSpace, const std::string& parameterName,
                                      TestParametersVisitor& visitor) const {
  visitor.visitStringParameterSpecifier(nameSpace, parameterName, *this);
}

TestParameters::TestParameters(const TestParameters& other) { copyFrom(other); }

TestParameters& TestParameters::operator=(const TestParameters& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

void TestParameters::copyFrom(const TestParameters& other) {
  CloningTestParametersVisitor cloning;
  other.accept(cloning);
  // Swapped in whole: a failed copy leaves this set as it was.
  contents_.swap(cloning.result()->contents_);
}

std::string TestParameters::makeKey(const std::string& nameSpace, const std::string& parameterName) {
  return nameSpace + separator + parameterName;
}

void TestParameters::addParameter(const std::string& nameSpace, const std::string& parameterName,
                                  boost::shared_ptr<TestParameterContent> content) {
  static const std::string where = "TestParameters::addParameter: ";
  if (parameterName.empty()) throw std::invalid_argument(where + "parameterName cannot be empty!");
  if (nameSpace.find(separator) != std::string::npos) throw std::invalid_argument(where + "nameSpace cannot contain spaces!");
  if (parameterName.find(separator) != std::string::npos)
    throw std::invalid_argument(where + "parameterName cannot contain spaces!");
  if (!content) throw std::invalid_argument(where + "parameterContent must point to a real object!");
  if (!contents_.emplace(makeKey(nameSpace, parameterName), content).second)
    throw std::invalid_argument(where + "parameter with nameSpace '" + nameSpace + "' and parameterName '" +
                                parameterName + "' already exists!");
}

std::string TestParameters::getParameterValue(const std::string& nameSpace, const std::string& parameterName) const {
  const std::string named = "TestParameters::getParameterValue: parameter with namespace '" + nameSpace +
                            "' and name '" + parameterName;
  const Contents::const_iterator found = contents_.find(makeKey(nameSpace, parameterName));
  if (found == contents_.end()) throw std::invalid_argument(named + "' does not exist!");
  const TestParameterValue* value = dynamic_cast<const TestParameterValue*>(found->second.get());
  if (!value) throw std::invalid_argument(named + "' is not assigned!");
  return value->getValue();
}

int TestParameters::getParameterStatus(const std::string& nameSpace, const std::string& parameterName) const {
  const Contents::const_iterator found = contents_.find(makeKey(nameSpace, parameterName));
  if (found == contents_.end()) return absent;
  return dynamic_cast<const TestParameterValue*>(found->second.get()) ? assigned : unassigned;
}

std::pair<std::string, std::string> TestParameters::splitKey(const std::string& key) {
  const std::size_t at = key.find(separator);
  if (at == std::string::npos)
    throw std::invalid_argument(std::string("TestParameters::splitKey: the key is missing a SEPARATOR ('") +
                                separator + "')!");
  return std::make_pair(key.substr(0, at), key.substr(at + 1));
}

void TestParameters::accept(TestParametersVisitor& visitor) const {
  visitor.visitTestParameters(*this);
  for (const Contents::value_type& entry : contents_) {
    const std::pair<std::string, std::string> names = splitKey(entry.first);
    entry.second->accept(names.first, names.second, visitor);
  }
}

void CloningTestParametersVisitor::visitTestParameters(const TestParameters&) {
  if (visited_) throw std::domain_error("CloningTestParametersVisitor: visitTestParameters has been called more than once");
  visited_ = true;
}

void CloningTestParametersVisitor::visitTestParameterValue(const std::string& nameSpace, const std::string& parameterName,
                                                           const TestParameterValue& value) {
  result_->addParameter(nameSpace, parameterName, boost::shared_ptr<TestParameterContent>(new TestParameterValue(value)));
}

void CloningTestParametersVisitor::visitBoolParameterSpecifier(const std::string& nameSpace,
                                                               const std::string& parameterName,
                                                               const BoolParameterSpecifier& specifier) {
  result_->addParameter(nameSpace, parameterName,
                        boost::shared_ptr<TestParameterContent>(new BoolParameterSpecifier(specifier)));
}

void CloningTestParametersVisitor::visitEnumParameterSpecifier(const std::string& nameSpace,
                                                               const std::string& parameterName,
                                                               const EnumParameterSpecifier& specifier) {
  result_->addParameter(nameSpace, parameterName,
                        boost::shared_ptr<TestParameterContent>(new EnumParameterSpecifier(specifier)));
}

void CloningTestParametersVisitor::visitNumericParameterSpecifier(const std::string& nameSpace,
                                                                  const std::string& parameterName,
                                                                  const NumericParameterSpecifier& specifier) {
  result_->addParameter(nameSpace, parameterName,
                        boost::shared_ptr<TestParameterContent>(new NumericParameterSpecifier(specifier)));
}

void CloningTestParametersVisitor::visitStringParameterSpecifier(const std::string& nameSpace,
                                                                 const std::string& parameterName,
                                                                 const StringParameterSpecifier& specifier) {
  result_->addParameter(nameSpace, parameterName,
                        boost::shared_ptr<TestParameterContent>(new StringParameterSpecifier(specifier)));
}

void ValueTransformingTestParametersVisitor::visitTestParameters(const TestParameters&) {
  if (visited_)
    throw std::range_error(
        "ValueTransformingTestParametersVisitor::visitTestParameters called more than once on the same visitor "
        "instance");
  visited_ = true;
}

void ValueTransformingTestParametersVisitor::visitTestParameterValue(const std::string& nameSpace,
                                                                     const std::string& parameterName,
                                                                     const TestParameterValue& value) {
  result_.addParameter(nameSpace, parameterName,
                       boost::shared_ptr<TestParameterContent>(new TestParameterValue(transformer_(value.getValue()))));
}

void ValueTransformingTestParametersVisitor::visitBoolParameterSpecifier(const std::string& nameSpace,
                                                                         const std::string& parameterName,
                                                                         const BoolParameterSpecifier& specifier) {
  result_.addParameter(nameSpace, parameterName,
                       boost::shared_ptr<TestParameterContent>(
                           new BoolParameterSpecifier(transformer_(specifier.getDefaultValue()))));
}

void ValueTransformingTestParametersVisitor::visitEnumParameterSpecifier(const std::string& nameSpace,
                                                                         const std::string& parameterName,
                                                                         const EnumParameterSpecifier& specifier) {
  boost::shared_ptr<EnumParameterSpecifier> result(new EnumParameterSpecifier(transformer_(specifier.getDefaultValue())));
  for (const std::string& value : specifier.getPossibleValues()) result->addPossibleValue(transformer_(value));
  result_.addParameter(nameSpace, parameterName, result);
}

void ValueTransformingTestParametersVisitor::visitNumericParameterSpecifier(const std::string& nameSpace,
                                                                            const std::string& parameterName,
                                                                            const NumericParameterSpecifier& specifier) {
  const std::string defaultValue = transformer_(specifier.getDefaultValue());
  const std::string minValue = transformer_(specifier.getMinValue());
  const std::string maxValue = transformer_(specifier.getMaxValue());
  result_.addParameter(nameSpace, parameterName,
                       boost::shared_ptr<TestParameterContent>(
                           new NumericParameterSpecifier(defaultValue, minValue, maxValue)));
}

void ValueTransformingTestParametersVisitor::visitStringParameterSpecifier(const std::string& nameSpace,
                                                                           const std::string& parameterName,
                                                                           const StringParameterSpecifier& specifier) {
  result_.addParameter(nameSpace, parameterName,
                       boost::shared_ptr<TestParameterContent>(
                           new StringParameterSpecifier(transformer_(specifier.getDefaultValue()))));
}
