// One available test as a "test" element under a device element: name, caption, the flags and one
// "parameter" element per open parameter.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TestDescriptorManager;
class TestParameterDescriptorManager;
class TestParameters;
class XML_Element;
struct TestTemplateFlags;

class TestXMLifier : private boost::noncopyable {
 public:
  virtual ~TestXMLifier() = default;
  virtual boost::shared_ptr<XML_Element> addAvailableTestToDevice(const std::string& testName,
                                                                  const TestTemplateFlags& flags,
                                                                  const TestParameters& parameters,
                                                                  boost::shared_ptr<XML_Element> deviceElement) = 0;
};

class PellixTC_TestXMLifier : public TestXMLifier {
 public:
  PellixTC_TestXMLifier(TestDescriptorManager& testDescriptors, TestParameterDescriptorManager& parameterDescriptors)
      : testDescriptors_(testDescriptors), parameterDescriptors_(parameterDescriptors) {}
  // std::invalid_argument for a null device element or an open parameter outside "TestAlgorithm".
  boost::shared_ptr<XML_Element> addAvailableTestToDevice(const std::string& testName, const TestTemplateFlags& flags,
                                                          const TestParameters& parameters,
                                                          boost::shared_ptr<XML_Element> deviceElement) override;

 private:
  TestDescriptorManager& testDescriptors_;
  TestParameterDescriptorManager& parameterDescriptors_;
};
