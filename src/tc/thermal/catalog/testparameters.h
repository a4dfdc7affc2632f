// A test's named parameters: fixed values and open specifiers (bool, enumeration, numeric range, string),
// walked by visitors. Values, defaults and bounds are text throughout; nothing here parses numbers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TestParametersVisitor;
class TestParameters;

// The namespace of every parameter the component makes.
extern const std::string testAlgorithmNameSpace;

class TestParameterContent {
 public:
  virtual ~TestParameterContent() = default;
  virtual void accept(const std::string& nameSpace, const std::string& parameterName,
                      TestParametersVisitor& visitor) const = 0;
};

class TestParameterValue : public TestParameterContent {
 public:
  explicit TestParameterValue(const std::string& value) : value_(value) {}
  void accept(const std::string& nameSpace, const std::string& parameterName,
              TestParametersVisitor& visitor) const override;
  std::string getValue() const { return value_; }

 private:
  std::string value_;
};

class TestParameterSpecifier : public TestParameterContent {
 public:
  explicit TestParameterSpecifier(const std::string& defaultValue) : defaultValue_(defaultValue) {}
  virtual std::string getDefaultValue() const { return defaultValue_; }

 private:
  std::string defaultValue_;
};

class BoolParameterSpecifier : public TestParameterSpecifier {
 public:
  using TestParameterSpecifier::TestParameterSpecifier;
  void accept(const std::string& nameSpace, const std::string& parameterName,
              TestParametersVisitor& visitor) const override;
};

class EnumParameterSpecifier : public TestParameterSpecifier {
 public:
  // The default is one of the possible values from the start.
  explicit EnumParameterSpecifier(const std::string& defaultValue);
  void accept(const std::string& nameSpace, const std::string& parameterName,
              TestParametersVisitor& visitor) const override;
  void addPossibleValue(const std::string& value) { possibleValues_.insert(value); }
  void addValue(const std::string& value) { addPossibleValue(value); }
  const std::set<std::string>& getPossibleValues() const { return possibleValues_; }

 private:
  std::set<std::string> possibleValues_;
};

class NumericParameterSpecifier : public TestParameterSpecifier {
 public:
  NumericParameterSpecifier(const std::string& defaultValue, const std::string& minValue, const std::string& maxValue)
      : TestParameterSpecifier(defaultValue), minValue_(minValue), maxValue_(maxValue) {}
  void accept(const std::string& nameSpace, const std::string& parameterName,
              TestParametersVisitor& visitor) const override;
  std::string getMinValue() const { return minValue_; }
  std::string getMaxValue() const { return maxValue_; }

 private:
  std::string minValue_;
  std::string maxValue_;
};

class StringParameterSpecifier : public TestParameterSpecifier {
 public:
  using TestParameterSpecifier::TestParameterSpecifier;
  void accept(const std::string& nameSpace, const std::string& parameterName,
              TestParametersVisitor& visitor) const override;
};

class TestParametersVisitor : private boost::noncopyable {
 public:
  virtual ~TestParametersVisitor() = default;
  // Once per walk, before any content.
  virtual void visitTestParameters(const TestParameters& parameters) = 0;
  virtual void visitTestParameterValue(const std::string& nameSpace, const std::string& parameterName,
                                       const TestParameterValue& value) = 0;
  virtual void visitBoolParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                           const BoolParameterSpecifier& specifier) = 0;
  virtual void visitEnumParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                           const EnumParameterSpecifier& specifier) = 0;
  virtual void visitNumericParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                              const NumericParameterSpecifier& specifier) = 0;
  virtual void visitStringParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                             const StringParameterSpecifier& specifier) = 0;
};

// Keyed by namespace, one blank and name, in byte order. A copy clones every content.
class TestParameters {
 public:
  enum Status { absent = 0, unassigned = 1, assigned = 2 };

  TestParameters() = default;
  TestParameters(const TestParameters& other);
  TestParameters& operator=(const TestParameters& other);
  virtual ~TestParameters() = default;

  // std::invalid_argument for an empty or blank-holding name, a blank in the namespace, no content or a
  // key already present; the set is then unchanged.
  void addParameter(const std::string& nameSpace, const std::string& parameterName,
                    boost::shared_ptr<TestParameterContent> content);
  // A fixed parameter's value; std::invalid_argument when it is absent or open.
  std::string getParameterValue(const std::string& nameSpace, const std::string& parameterName) const;
  int getParameterStatus(const std::string& nameSpace, const std::string& parameterName) const;
  // Split at the first blank.
  static std::pair<std::string, std::string> splitKey(const std::string& key);
  void accept(TestParametersVisitor& visitor) const;

 private:
  typedef std::map<std::string, boost::shared_ptr<TestParameterContent> > Contents;
  static std::string makeKey(const std::string& nameSpace, const std::string& parameterName);
  void copyFrom(const TestParameters& other);

  Contents contents_;
};

// Builds a deep copy over one walk.
class CloningTestParametersVisitor : public TestParametersVisitor {
 public:
  CloningTestParametersVisitor() : result_(new TestParameters) {}
  void visitTestParameters(const TestParameters& parameters) override;
  void visitTestParameterValue(const std::string& nameSpace, const std::string& parameterName,
                               const TestParameterValue& value) override;
  void visitBoolParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const BoolParameterSpecifier& specifier) override;
  void visitEnumParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const EnumParameterSpecifier& specifier) override;
  void visitNumericParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                      const NumericParameterSpecifier& specifier) override;
  void visitStringParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                     const StringParameterSpecifier& specifier) override;
  boost::shared_ptr<TestParameters> result() const { return result_; }

 protected:
  explicit CloningTestParametersVisitor(const TestParameters& start) : result_(new TestParameters(start)) {}

 private:
  boost::shared_ptr<TestParameters> result_;
  bool visited_ = false;
};

// The union of disjoint sets: a key met twice is the "already exists!" error, never an override.
class CombiningTestParametersVisitor : public CloningTestParametersVisitor {
 public:
  explicit CombiningTestParametersVisitor(const TestParameters& start) : CloningTestParametersVisitor(start) {}
  void visitTestParameters(const TestParameters&) override {}
  TestParameters getResult() const { return *result(); }
};

typedef boost::function<std::string(const std::string&)> ParameterValueTransformer;

// Rebuilds a set with every value, default, bound and possible value passed through the transformer.
class ValueTransformingTestParametersVisitor : public TestParametersVisitor {
 public:
  explicit ValueTransformingTestParametersVisitor(const ParameterValueTransformer& transformer)
      : transformer_(transformer) {}
  void visitTestParameters(const TestParameters& parameters) override;
  void visitTestParameterValue(const std::string& nameSpace, const std::string& parameterName,
                               const TestParameterValue& value) override;
  void visitBoolParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const BoolParameterSpecifier& specifier) override;
  void visitEnumParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                   const EnumParameterSpecifier& specifier) override;
  void visitNumericParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                      const NumericParameterSpecifier& specifier) override;
  void visitStringParameterSpecifier(const std::string& nameSpace, const std::string& parameterName,
                                     const StringParameterSpecifier& specifier) override;
  TestParameters getResult() const { return result_; }

 private:
  ParameterValueTransformer transformer_;
  bool visited_ = false;
  TestParameters result_;
};
