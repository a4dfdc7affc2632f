// The objects and commands of the component whose code has not landed in this build. Each place that would
// make or run one names its entry and reports it there: the entry's line goes to the trace stream, a line
// of its own so that it never reads as a step switched off. When a class lands, its place makes or runs it
// and the entry leaves this list.
#pragma once

enum class WaitingStep {
  DiscoveryRepositoryDataSource,
  DeviceOperationsFactory,
  DiscoveryOperations,
  DevicePropertyOperationsFactory,
  ReportedPropertyListFactory,
  DeviceIdentifierGenerator,
  DeviceReporter,
  DiscoveryAlgorithm,
  TestAlgorithmFactory,
  TestBuilder,
  DiagnosabilityEvaluator,
  AssociationXMLifier,
  ID_ResultXMLifier,
  TestResultXMLifier,
  ID_Module,
  RunTestModule,
};

struct WaitingStepEntry {
  WaitingStep step;
  const char* call;      // what the place will make or run
  const char* waitsFor;  // the code it waits for
  const char* line;      // written where it would run
};

inline constexpr WaitingStepEntry waitingSteps[] = {
    {WaitingStep::DiscoveryRepositoryDataSource, "XML_DiscoveryRepositoryDataSource", "the discovery repository file",
     "setupTC_Adapter(): skipped XML_DiscoveryRepositoryDataSource"},
    {WaitingStep::DeviceOperationsFactory, "thermalbench::ThermalbenchDeviceOperationsFactory", "the device operations",
     "setupTC_Adapter(): skipped ThermalbenchDeviceOperationsFactory"},
    {WaitingStep::DiscoveryOperations, "thermalbench::ThermalbenchDiscoveryOperations", "the device discovery",
     "setupTC_Adapter(): skipped ThermalbenchDiscoveryOperations"},
    {WaitingStep::DevicePropertyOperationsFactory, "thermalbench::ThermalbenchDevicePropertyOperationsFactory",
     "the property operations", "setupTC_Adapter(): skipped ThermalbenchDevicePropertyOperationsFactory"},
    {WaitingStep::ReportedPropertyListFactory, "thermalbench::ThermalbenchReportedPropertyListFactory",
     "the property operations", "setupTC_Adapter(): skipped ThermalbenchReportedPropertyListFactory"},
    {WaitingStep::DeviceIdentifierGenerator, "DeviceIdentifierGenerator", "the discovery repository",
     "setupTC_Adapter(): skipped DeviceIdentifierGenerator"},
    {WaitingStep::DeviceReporter, "thermalbench::ThermalbenchDeviceReporter", "the device discovery",
     "setupTC_Adapter(): skipped ThermalbenchDeviceReporter"},
    {WaitingStep::DiscoveryAlgorithm, "thermalbench::ThermalbenchDiscoveryAlgorithm", "the device discovery",
     "setupTC_Adapter(): skipped ThermalbenchDiscoveryAlgorithm"},
    {WaitingStep::TestAlgorithmFactory, "thermalbench::TestAlgorithmFactory", "the temperature, fan and power tests",
     "setupTC_Adapter(): skipped TestAlgorithmFactory"},
    {WaitingStep::TestBuilder, "thermalbench::ThermalbenchTestBuilder", "the temperature, fan and power tests",
     "setupTC_Adapter(): skipped ThermalbenchTestBuilder"},
    {WaitingStep::DiagnosabilityEvaluator, "thermalbench::ThermalbenchDeviceDiagnosabilityEvaluator",
     "the test catalog", "setupTC_Adapter(): skipped ThermalbenchDeviceDiagnosabilityEvaluator"},
    {WaitingStep::AssociationXMLifier, "PellixTC_AssociationXMLifier", "the identification result",
     "setupTC_Adapter(): skipped PellixTC_AssociationXMLifier"},
    {WaitingStep::ID_ResultXMLifier, "PellixTC_ID_ResultXMLifier", "the identification result",
     "setupTC_Adapter(): skipped PellixTC_ID_ResultXMLifier"},
    {WaitingStep::TestResultXMLifier, "PellixTC_TestResultXMLifier", "the test results",
     "setupTC_Adapter(): skipped PellixTC_TestResultXMLifier"},
    {WaitingStep::ID_Module, "PellixTC_ID_Module", "the identification",
     "PellixTC_Adapter: skipped PellixTC_ID_Module::run"},
    {WaitingStep::RunTestModule, "PellixTC_RunTestModule", "the test run",
     "PellixTC_Adapter: skipped PellixTC_RunTestModule::run"},
};

// The entry of a step (each step has exactly one).
const WaitingStepEntry& waitingStepEntry(WaitingStep step);
// Writes the entry's line to the trace stream.
void reportWaitingStep(WaitingStep step);
