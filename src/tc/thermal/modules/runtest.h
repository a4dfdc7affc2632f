// The runTest command: the saved repository loaded, the device and its test's selected parameters found,
// the test built and run with retries and a pause after each failed attempt, one testResult answered.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/err/eventstatus.h"

class DeviceDescriptorManager;
class DiscoveryRepositoryDataSource;
class EventTable;
class FileSystemOperations;
class Test;
class TestBuilder;
class TestCatalog;
class TestResultXMLifier;
class TimeOperations;
class UserMessageStringifier;

// The parameters one line each (two to four for a specifier), for the trace before a test is built.
class DebugStreamingTestParametersVisitor : public TestParametersVisitor {
 public:
  explicit DebugStreamingTestParametersVisitor(std::ostream& out) : out_(out) {}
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

 private:
  std::ostream& out_;
};

// "< 1 ms", whole milliseconds below a second, else hours (two digits at least), minutes and seconds.
std::string formatElapsedTime(const boost::posix_time::time_duration& elapsed);

class PellixTC_RunTestModule : public PellixTC_Module {
 public:
  struct RunResult {
    std::string currentState = "passed";
    std::string testTime = "< 1 ms";
    int testDelayTime = 1;
    std::vector<EventStatus> events;
  };

  PellixTC_RunTestModule(UserMessageStringifier& stringifier, EventTable& eventTable,
                         DiscoveryRepositoryDataSource& dataSource, TestCatalog& catalog, TestBuilder& builder,
                         TestResultXMLifier& resultXMLifier, FileSystemOperations& fileSystem,
                         TimeOperations& timeOperations, DeviceDescriptorManager& descriptors,
                         DiscoveryRepository& repository)
      : stringifier_(stringifier),
        eventTable_(eventTable),
        dataSource_(dataSource),
        catalog_(catalog),
        builder_(builder),
        resultXMLifier_(resultXMLifier),
        fileSystem_(fileSystem),
        timeOperations_(timeOperations),
        descriptors_(descriptors),
        repository_(repository) {}
  // Failures before the test runs are the answer's events; a cancel anywhere in the run answers canceled.
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback callback) override { callback_ = callback; }

 private:
  virtual DiscoveredDevice getDiscoveredDevice(const std::string& identifier);
  virtual TestParameters createSelectedTestParameters(const std::string& testName, const TestParameters& user,
                                                      const DiscoveredDevice& device);
  virtual int getNumberOfRetries(const TestParameters& selected);
  virtual int getDelayTime(const TestParameters& selected);
  // A plain file name in the write directory.
  virtual void loadDiscoveryRepository(const std::string& fileName);
  virtual boost::shared_ptr<Test> buildTest(const TestParameters& selected);
  virtual RunResult runTest(boost::shared_ptr<Test> test, const int& delay, const int& retries,
                            const std::string& operationCaption);

  TC_Callback callback_ = nullptr;
  UserMessageStringifier& stringifier_;
  EventTable& eventTable_;
  DiscoveryRepositoryDataSource& dataSource_;
  TestCatalog& catalog_;
  TestBuilder& builder_;
  TestResultXMLifier& resultXMLifier_;
  FileSystemOperations& fileSystem_;
  TimeOperations& timeOperations_;
  DeviceDescriptorManager& descriptors_;
  DiscoveryRepository& repository_;
};
