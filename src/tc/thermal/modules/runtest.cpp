/*
 * Answers a runTest command in two stages. Setup parses the command, fills the repository, finds
 * the device, selects the parameters and builds the test; each step needs the result of the one
 * before, and an exception there becomes an event or a cancel instead of leaving run. If a test
 * was built and the units it changes could be held, runTest makes the attempts and its result
 * replaces the one from setup. Both routes end in the same testResult element, so the host gets an
 * answer in one form whether or not the test ran.
 */
#include "tc/thermal/modules/runtest.h"

#include <climits>
#include <cstdio>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/component/xmlconverter.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/modules/parametervalidation.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/tests/algorithmsupport.h"
#include "tc/thermal/modules/selectedtest.h"
#include "tc/thermal/modules/testinterfaces.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

// The trace calls append the method name directly after the trailing colons.
const char* const module = "PellixTC_RunTestModule::PellixTC_RunTestModule::";
const char* const runSignature = "std::string PellixTC_RunTestModule::run(const std::string&)";
const char* const runTestSignature =
    "PellixTC_RunTestModule::RunResult PellixTC_RunTestModule::runTest(boost::shared_ptr<Test>, const int&, const "
    "int&, const std::string&)";

// Key of the event that reports a unit already held elsewhere.
constexpr std::uint64_t deviceInUseEvent = 476;

// The units a test changes, held for the whole run. The fan test and the power monitor both drive the
// management processor's fan blowout, so they exclude each other as well as a second run of either; the
// power monitor also sets back a duty a killed duty run left, which beside a running one would end its
// hold; the internal health LED test shows the light in the states it asks the operator to name; the duty
// test's hold would end early under a second run's set back to 0; the power cap test puts back the cap it
// found, which beside another run is that run's test value.
std::vector<std::string> changedUnits(const std::string& testName) {
  // Names are compared exactly, and a test missing from this table runs without a hold, so a new
  // test that changes a shared unit needs a row here. PowerMonitorTest lists two units and
  // therefore conflicts with both FanPWMTest and QuenmoorTest, while those two can run side by
  // side.
  static const struct {
    const char* test;
    std::vector<std::string> units;
  } changing[] = {
      {"FanPWMTest", {dwek::fanRegisters::holdUnit}},
      {"PowerMonitorTest", {dwek::fanRegisters::holdUnit, thermalbench::fanDutyUnit}},
      {"QuenmoorTest", {thermalbench::fanDutyUnit}},
      {"QuenmoorPowerCapModeTest", {thermalbench::powerCapUnit}},
      {"UIDBlinkTest", {"uid light"}},
      {"InternalHealthLED_Test", {thermalbench::healthLightUnit}}};
  for (const auto& entry : changing)
    if (testName == entry.test) return entry.units;
  return {};
}

// A run that finds its unit held elsewhere touches nothing: the verdict names who holds it.
bool holdChangedUnit(DeviceHold& hold, const std::string& testName, const std::string& device,
                     std::vector<EventStatus>& events) {
  const std::vector<std::string> units = changedUnits(testName);
  long holder = 0;
  std::string problem;
  if (units.empty() || hold.Take(units, holder, problem)) return true;
  // A positive holder is named together with the device. Otherwise the text is the problem Take
  // reported, or a general phrase when it reported none, so the event does not go out with an
  // empty detail.
  const UserMessage who =
      holder > 0 ? UserMessage(1995) % device % holder
                 : UserMessage(186) % (problem.empty() ? std::string("device in use by another process") : problem);
  events.push_back(EventStatus(deviceInUseEvent, failureCategory) << who);
  return false;
}

// Reports as event 62 with the exception's text as detail. The signature and type go only to the
// info stream; typeid on the reference gives the thrown type, not std::exception.
EventStatus softwareFailure(const std::string& signature, const std::exception& caught) {
  dbg::infoStream() << "\n"
                    << signature << " has caught an exception of type '" << typeid(caught).name()
                    << "' with message of: " << caught.what() << std::endl;
  return EventStatus(62, failureCategory) << (UserMessage(186) % std::string(caught.what()));
}

// Here the exception supplies its own event, unlike the fixed event 62 of softwareFailure.
EventStatus componentFailure(const err::Exception& caught) {
  caught.print(dbg::infoStream()) << std::endl;
  EventStatus event = caught.toStatusEvent();
  // A file the run could not read back (past the own-file limit, a link in its place, missing) says why:
  // its name alone reads as a damaged installation.
  if (const auto* file = dynamic_cast<const err::FileOpenError*>(&caught))
    if (!file->getMessage().empty()) event = event << (UserMessage(186) % file->getMessage());
  return event;
}

// Nothing can be read from an exception of unknown type, so the event carries no detail and the
// signature in the info stream is the only hint of where it was caught.
EventStatus unknownFailure(const std::string& signature) {
  dbg::infoStream() << signature << " has caught an unknown exception" << std::endl;
  return EventStatus(62, failureCategory);
}

}  // namespace

void DebugStreamingTestParametersVisitor::visitTestParameters(const TestParameters&) {
  out_ << "Visiting test parameters\n";
}

void DebugStreamingTestParametersVisitor::visitTestParameterValue(const std::string& nameSpace,
                                                                  const std::string& parameterName,
                                                                  const TestParameterValue& value) {
  out_ << "  TestParameterValue: " << nameSpace << "::" << parameterName << "\n    Value = \"" << value.getValue()
       << "\"\n";
}

void DebugStreamingTestParametersVisitor::visitBoolParameterSpecifier(const std::string& nameSpace,
                                                                      const std::string& parameterName,
                                                                      const BoolParameterSpecifier& specifier) {
  out_ << "  BoolParameterSpecifier: " << nameSpace << "::" << parameterName << "\n    DefaultValue = \""
       << specifier.getDefaultValue() << "\"\n";
}

void DebugStreamingTestParametersVisitor::visitStringParameterSpecifier(const std::string& nameSpace,
                                                                        const std::string& parameterName,
                                                                        const StringParameterSpecifier& specifier) {
  out_ << "  StringParameterSpecifier: " << nameSpace << "::" << parameterName << "\n    DefaultValue = \""
       << specifier.getDefaultValue() << "\"\n";
}

void DebugStreamingTestParametersVisitor::visitNumericParameterSpecifier(const std::string& nameSpace,
                                                                         const std::string& parameterName,
                                                                         const NumericParameterSpecifier& specifier) {
  out_ << "  NumericParameterSpecifier: " << nameSpace << "::" << parameterName << "\n    DefaultValue = \""
       << specifier.getDefaultValue() << "\"\n    MinValue     = \"" << specifier.getMinValue()
       << "\"\n    MaxValue     = \"" << specifier.getMaxValue() << "\"\n";
}

void DebugStreamingTestParametersVisitor::visitEnumParameterSpecifier(const std::string& nameSpace,
                                                                      const std::string& parameterName,
                                                                      const EnumParameterSpecifier& specifier) {
  out_ << "  EnumParameterSpecifier: " << nameSpace << "::" << parameterName << "\n    DefaultValue = \""
       << specifier.getDefaultValue() << "\"\n    Possible values:\n      ";
  // Each value also writes the line break and indent for the next one; the newline after the loop
  // ends the indent left by the last.
  for (const std::string& value : specifier.getPossibleValues()) out_ << value << "\n      ";
  out_ << "\n";
}

// True means the algorithm ran to its end, not that the test passed: runTest judges that from the
// events. Only Canceled turns into false; other exceptions go on to runTest, which records them as
// events and may try again.
bool Test::run(UI_Facade& facade) {
  try {
    getTestAlgorithm().run(facade);
  } catch (const Canceled&) {
    return false;
  }
  return true;
}

// Fractions of a second are dropped once the time reaches a second. 999 ms gives "999 ms" and 1000
// ms gives "00:00:01". For 3725400 ms the total is 3725 seconds: 3725 / 3600 = 1, 3725 / 60 % 60 =
// 2 and 3725 % 60 = 5, so "01:02:05". Hours are not wrapped into days: 100 hours gives
// "100:00:00". Zero and negative times give "< 1 ms".
std::string formatElapsedTime(const boost::posix_time::time_duration& elapsed) {
  const long long ms = elapsed.total_milliseconds();
  if (ms < 1) return "< 1 ms";
  if (ms < 1000) return std::to_string(ms) + " ms";
  const long long seconds = elapsed.total_seconds();
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string PellixTC_RunTestModule::run(const std::string& command) {
  // The command may hold password attributes, so it goes through the mask before it reaches the
  // trace.
  dbg::traceStream() << module << "run beginning with xmlCommand=\n" << maskPasswordAttributes(command) << std::endl;
  // Declared outside the try because the answer is built from them even when setup stops halfway;
  // deviceLocation then stays empty and its attribute is left out.
  std::string loadFilename, testName, deviceIdentifier, deviceLocation;
  TestParameters user, selected;
  boost::shared_ptr<Test> test;
  RunResult result;
  try {
    PellixTC_XML_Converter().parseRunTestCommand(command, loadFilename, testName, deviceIdentifier, user);
    // Must come before the device lookup, which reads the repository this call fills.
    loadDiscoveryRepository(loadFilename);
    const DiscoveredDevice device = getDiscoveredDevice(deviceIdentifier);
    selected = createSelectedTestParameters(testName, user, device);
    deviceLocation = descriptors_.getLocation(device);
    dbg::traceStream() << "About to build test" << std::endl;
    test = buildTest(selected);
    dbg::traceStream() << "Test Built" << std::endl;
  } catch (const err::Exception& e) {
    result.events.push_back(componentFailure(e));
  } catch (const std::exception& e) {
    result.events.push_back(softwareFailure(runSignature, e));
  } catch (const Canceled&) {
    // The host canceled before the test ran: that is a cancel, not a software failure.
    dbg::infoStream() << runSignature << " was canceled before the test was built" << std::endl;
    // No event is added on this path, so the failure check below leaves "canceled" standing, and
    // the cleared pointer skips both the hold and the run.
    result.currentState = "canceled";
    test.reset();
  } catch (...) {
    result.events.push_back(unknownFailure(runSignature));
  }
  // Declared at function level so that it outlives runTest and covers every attempt and the pauses
  // between them.
  DeviceHold hold;
  // Nothing is held when setup produced no test. When the hold is refused, the reason is already
  // in result.events and dropping the test prevents the run.
  if (test && !holdChangedUnit(hold, testName, deviceIdentifier, result.events)) test.reset();
  // A RunResult starts out as "passed", so a failure from setup or from the hold has to be turned
  // into the state here.
  if (containsFailure(result.events)) result.currentState = "failed";
  if (test) {
    const int retries = getNumberOfRetries(selected);
    const int delay = getDelayTime(selected);
    dbg::traceStream() << "About to run test" << std::endl;
    // Overwrites the whole result, including the defaults for time and delay that would be
    // answered if no test ran.
    result = runTest(test, delay, retries, testName + " - " + deviceIdentifier);
    dbg::traceStream() << "End Running Test" << std::endl;
  }
  const boost::shared_ptr<XML_Element> element = resultXMLifier_.createTestResultElement(
      result.currentState, result.testTime, result.testDelayTime, result.events, deviceLocation);
  std::ostringstream text;
  element->write(text);
  dbg::traceStream() << module << "run ending, returning:\n" << text.str() << std::endl;
  return text.str();
}

DiscoveredDevice PellixTC_RunTestModule::getDiscoveredDevice(const std::string& identifier) {
  return repository_.getDiscoveredDevice(identifier);
}

// The template's parameters go through two visitors in turn. The first is built for the device and
// yields a transformed set; the second walks that set with the user's parameters and the validator
// and yields the selection. The order matters: the second pass must see the transformed values,
// not those of the raw template.
TestParameters PellixTC_RunTestModule::createSelectedTestParameters(const std::string& testName,
                                                                    const TestParameters& user,
                                                                    const DiscoveredDevice& device) {
  const TestTemplate testTemplate = catalog_.createAvailableTestTemplate(device, testName);
  ValueTransformingTestParametersVisitor transforming{
      ParameterValueTransformer(AvailableTestParameterValueTransformer(device))};
  const TestParameters parameters = testTemplate.parameters;
  parameters.accept(transforming);
  PellixTC_TestParameterValidator validator;
  SelectedTestGeneratingTestParametersVisitor selecting(validator, user);
  transforming.getResult().accept(selecting);
  return selecting.getSelectedTestParameters();
}

// A value that cannot be fetched or converted does not fail the run: it counts as 0 retries, which
// still gives one attempt.
int PellixTC_RunTestModule::getNumberOfRetries(const TestParameters& selected) {
  try {
    return Utility::our_lexical_cast<int>(selected.getParameterValue("TestAlgorithm", "retries"));
  } catch (const std::exception& e) {
    dbg::traceStream() << module << "getNumberOfRetries had a problem getting number of retries: " << e.what()
                       << std::endl;
    return 0;
  }
}

// Falls back to 1 ms in the same way, which is also the default in RunResult.
int PellixTC_RunTestModule::getDelayTime(const TestParameters& selected) {
  try {
    return Utility::our_lexical_cast<int>(selected.getParameterValue("TestAlgorithm", "retryDelayInMilliseconds"));
  } catch (const std::exception& e) {
    dbg::traceStream() << module << "getDelayTime had a problem getting delay time: " << e.what() << std::endl;
    return 1;
  }
}

// The file is loaded completely into a separate object and swapped in only afterwards, so a load
// that throws leaves repository_ as it was.
void PellixTC_RunTestModule::loadDiscoveryRepository(const std::string& fileName) {
  const boost::shared_ptr<TextFileAccessor> file =
      fileSystem_.createTextFileAccessor(repositoryLoadPath(fileName, "PellixTC_RunTestModule::loadDiscoveryRepository"));
  const boost::shared_ptr<DiscoveryRepositoryImpl> loaded = dataSource_.loadRepository(*file);
  repository_.swap(*loaded);
}

// The parameters are traced before the builder is called, so they can be read there even when
// building throws.
boost::shared_ptr<Test> PellixTC_RunTestModule::buildTest(const TestParameters& selected) {
  std::ostream& trace = dbg::traceStream();
  trace << module << "buildTest" << "About to build test with the following selected test parameters :";
  DebugStreamingTestParametersVisitor dump(trace);
  selected.accept(dump);
  trace << std::endl;
  return builder_.build(selected);
}

// Repeats the test until an attempt ends without a failure event, the attempts run out or the host
// cancels. With retries = 2, attemptsLeft starts at 3: a test that keeps failing runs three times,
// with a pause after each failure, the last included. With retries = 0 it runs once. A negative
// count also gives one attempt, because the condition is tested at the end, but no pause.
PellixTC_RunTestModule::RunResult PellixTC_RunTestModule::runTest(boost::shared_ptr<Test> test, const int& delay,
                                                                  const int& retries,
                                                                  const std::string& operationCaption) {
  dbg::traceStream() << "PellixTC_RunTestModule::runTest" << std::endl;
  int attemptsLeft = retries + 1;
  int retry = 1;
  bool canceled = false, failed = false;
  // runEvents collects during an attempt, from the facade and from the handlers below; lastEvents
  // is the copy taken once an attempt is over, and only that copy is answered. runEvents is
  // declared before ui, so it outlives the facade that was given it.
  std::vector<EventStatus> lastEvents, runEvents;
  PellixTC_UI_Facade ui(operationCaption, stringifier_, eventTable_, callback_, runEvents);
  // Started once, ahead of the loop, so the reported time covers all attempts and the pauses.
  const std::shared_ptr<ElapsedTimer> timer = timeOperations_.createElapsedTimer();
  do {
    try {
      dbg::traceStream() << "Setting retry = " << retry << std::endl;
      ui.setRetry(retry);
      ui.beginRun();
      dbg::traceStream() << ">> testPtr->run" << std::endl;
      const bool ok = test->run(ui);
      dbg::traceStream() << "<< testPtr->run = end" << std::endl;
      // Leaves before lastEvents is updated, so events of the canceled attempt are not answered.
      // If attempt 1 failed and attempt 2 is canceled, the answer is "canceled" with the events of
      // attempt 1; a cancel in attempt 1 answers none.
      if (!ok) {
        canceled = true;
        break;
      }
    } catch (const err::Exception& e) {
      // An exception is recorded like a finding of the test, so an attempt that threw goes through
      // the same failure check and can be retried.
      runEvents.push_back(componentFailure(e));
    } catch (const std::exception& e) {
      runEvents.push_back(softwareFailure(runTestSignature, e));
    } catch (const Canceled&) {
      // Raised by the host around the attempt (its progress report), not inside the algorithm: still a cancel.
      canceled = true;
      break;
    } catch (...) {
      runEvents.push_back(unknownFailure(runTestSignature));
    }
    lastEvents = runEvents;
    // Warnings and information do not count, so an attempt that yields only those ends the loop as
    // passed.
    failed = containsFailure(lastEvents);
    if (failed && attemptsLeft > 0) {
      // The pause runs up to a minute: in slices told to the host, so a cancel ends it within the grace.
      try {
        // A negative delay would become a huge wait in the unsigned cast, so it is raised to 0
        // first; testDelayTime still reports the value as given.
        thermalbench::waitHearingCancel(timeOperations_, ui, static_cast<std::uint32_t>(delay < 0 ? 0 : delay));
      } catch (const Canceled&) {
        // The break leaves the attempt loop. lastEvents was copied before the pause, so the failed
        // attempt's events stay in the answer.
        canceled = true;
        break;
      }
    }
    --attemptsLeft;
    ++retry;
  } while (failed && attemptsLeft > 0);
  RunResult result;
  // Read before the final progress report, so time spent in the host's callback there is not
  // counted.
  result.testTime = formatElapsedTime(timer->getElapsedTime());
  result.testDelayTime = delay;
  result.events = lastEvents;
  // Canceled is tested first because failed can still be true from an earlier attempt, for example
  // when the cancel arrives during the pause after it.
  result.currentState = canceled ? "canceled" : failed ? "failed" : "passed";
  // The run is over: a cancel or a host failure while reporting its end changes nothing of its result.
  try {
    ui.setProgress(UINT_MAX);
  } catch (const std::exception& e) {
    dbg::infoStream() << runTestSignature << " could not report the end of the run: " << e.what() << std::endl;
  } catch (...) {
    dbg::infoStream() << runTestSignature << " was interrupted while reporting the end of the run" << std::endl;
  }
  return result;
}
