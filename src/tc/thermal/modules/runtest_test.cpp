// The runTest command over a saved repository, a scripted test and a recorded clock: attempts, pauses,
// states, the events of the last completed attempt, cancels wherever they arrive, and refusals before the
// test is built.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <boost/make_shared.hpp>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/modules/modulestestsupport.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/modules/runtest.h"
#include "tc/thermal/modules/testinterfaces.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/xml/xmlparser.h"
#include "testsupport.h"

namespace {

// Each title is a message id that the fixture's catalog has to define, because that message
// becomes the caption: event 45 has title 901, so a scripted failure reads "Fan stalled", and
// event 23 has title 902, which reads "Note".
const char* const events =
    "<events><evt id=\"62\" title=\"900\" category=\"failure\"><errorCode>F62</errorCode><repair/></evt>"
    "<evt id=\"45\" title=\"901\" category=\"failure\"><errorCode>F45</errorCode><repair/></evt>"
    "<evt id=\"23\" title=\"902\" category=\"information\"/>"
    "<evt id=\"477\" title=\"903\" category=\"failure\"><errorCode>F477</errorCode><repair/></evt></events>";

// Attempts up to `failures` fail; the attempt numbered `cancelAt` is canceled inside the algorithm.
struct Script {
  // Counted from attempt 1, so 1 fails the first attempt and lets the second pass, while 99
  // exceeds the largest retry count the catalog accepts and fails them all.
  int failures = 0;
  // 0 cancels nothing, because attempts are numbered from 1.
  int cancelAt = 0;
  // Raised on entry to the algorithm, so a canceled attempt counts too.
  int attempts = 0;
  // What the builder received, kept here so that a test can read it after the run.
  std::string speed;
};

class ScriptedAlgorithm : public TestAlgorithm {
 public:
  // The script is held by reference: the fixture owns it, so its counts outlast the test object
  // that the builder hands out.
  explicit ScriptedAlgorithm(Script& script) : script_(script) {}
  // The order matters to the expected results: the information event is added before the cancel,
  // so a canceled attempt has already reported something. The tests rely on that to show that the
  // events of an unfinished attempt do not reach the answer.
  void run(UI_Facade& facade) override {
    const int attempt = ++script_.attempts;
    facade.addEvent(EventStatus(23, informationCategory) << (UserMessage(186) % ("attempt " + std::to_string(attempt))));
    if (attempt == script_.cancelAt) throw Canceled();
    // Reached only when the attempt was not canceled. With failures 1, attempt 1 adds event 45 and
    // attempt 2 adds the information event alone, which makes it a pass.
    if (attempt <= script_.failures) facade.addEvent(EventStatus(45, failureCategory));
  }

 private:
  Script& script_;
};

class ScriptedTest : public Test {
 public:
  explicit ScriptedTest(Script& script) : algorithm_(script) {}
  // The reference points into this object, so it is valid no longer than the test itself.
  TestAlgorithm& getTestAlgorithm() override { return algorithm_; }

 private:
  ScriptedAlgorithm algorithm_;
};

class Builder : public TestBuilder {
 public:
  explicit Builder(Script& script) : script_(script) {}
  boost::shared_ptr<Test> build(const TestParameters& selected) override {
    // The template holds "$speed", but the tests expect "1200" here for fanSlot1, so the device's
    // value must have been put in before the builder is called.
    script_.speed = selected.getParameterValue("TestAlgorithm", "speed");
    // Each build gives a new test object, and all of them write to the one script.
    return boost::make_shared<ScriptedTest>(script_);
  }

 private:
  Script& script_;
};

// One test, "fanTest", with the two retry parameters and a value taken from the device.
class Catalog : public TestCatalog {
 public:
  std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice&) const override { return {}; }
  std::vector<TestTemplate> getTestTemplates() const override { return {}; }
  TestTemplate createAvailableTestTemplate(const DiscoveredDevice&, const std::string& name) const override {
    // This text is expected back in the answer's event for the test name "noTest", so the two have
    // to change together.
    if (name != "fanTest") throw std::invalid_argument("StorageTestCatalog::getTemplate: templateName '" + name + "' not found");
    TestParameters parameters;
    // Default 1 and range 0 to 5: a command without retries gets up to two attempts.
    parameters.addParameter("TestAlgorithm", "retries", boost::make_shared<NumericParameterSpecifier>("=1", "=0", "=5"));
    // The default pause is 1 ms, which is why the cases without a delay expect sleeps of 1. The
    // upper bound of 60000 is the pause that the slice test asks for.
    parameters.addParameter("TestAlgorithm", "retryDelayInMilliseconds",
                            boost::make_shared<NumericParameterSpecifier>("=1", "=0", "=60000"));
    // A fixed value, not a specifier, so a command cannot choose it. The name after the dollar
    // sign matches the property saved with each device: 1200 for fanSlot1 and 7200 for hardDrive1.
    parameters.addParameter("TestAlgorithm", "speed", boost::make_shared<TestParameterValue>("$speed"));
    // 7 is the type of fanSlot1. This catalog does not look at the device it is given, so
    // hardDrive1, of type 12, gets the same template.
    return TestTemplate(name, DeviceAssociator(7), TestTemplateFlags(), parameters);
  }
  // Empty, so the speed can come only from the properties saved with the device.
  TestParameters getDeviceParameters(const DiscoveredDevice&) const override { return TestParameters(); }
};

class Descriptors : public DeviceDescriptorManager {
 public:
  std::string getCaption(const DiscoveredDevice& device) const override { return device.getIdentifier(); }
  std::string getDescription(const DiscoveredDevice&) const override { return ""; }
  // Only type 12 has a location, so "Bay 3" in an answer shows that hardDrive1 itself was
  // described.
  std::string getLocation(const DiscoveredDevice& device) const override {
    return device.getType() == 12 ? "Bay 3" : "";
  }
};

class Elapsed : public ElapsedTimer {
 public:
  // A constant makes the reported time exact: a timed run answers "250 ms", and an answer of "< 1
  // ms" cannot have come from this timer.
  boost::posix_time::time_duration getElapsedTime() const override { return boost::posix_time::milliseconds(250); }
};

// The host cancels at its next word once a pause has begun.
bool cancelAfterSleep = false;
// Set by the clock and used up by the host callback, which is how a cancel travels from a pause to
// the next report.
bool cancelPending = false;

// Pauses are recorded, never slept.
class Clock : public TimeOperations {
 public:
  // One entry per call, so a long pause that is slept in slices appears as its slices and not as
  // its total.
  void sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    // Nothing is thrown from here. The sleep returns normally and the cancel surfaces in the next
    // callback, as a real host's would.
    if (cancelAfterSleep) cancelPending = true;
  }
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override { return std::make_shared<Elapsed>(); }
  std::int64_t getCurrentPOSIX_Time() override { return 0; }
  std::string getCurrentTimeText() override { return ""; }
  std::vector<std::uint32_t> sleeps;
};

// The host cancels at the first progress report of the given percentage ("" never).
std::string cancelAtProgress;
// The module reaches its host through this callback, and a cancel is an exception thrown out of
// it. When no cancel is due it answers null.
const char* host(const char* text) {
  if (cancelPending) {
    // Both flags are cleared before the throw, so reports sent while the cancel is being handled
    // pass through and a later sleep does not arm it again.
    cancelPending = cancelAfterSleep = false;
    throw Canceled();
  }
  // The quotation marks are part of the search, so "0" matches a report of 0 percent but not one
  // of 100.
  if (!cancelAtProgress.empty() &&
      std::string(text).find("percentComplete=\"" + cancelAtProgress + "\"") != std::string::npos) {
    // Clearing makes the cancel fire once, and it leaves a trace: an empty string afterwards shows
    // that the awaited report did arrive.
    cancelAtProgress.clear();
    throw Canceled();
  }
  return nullptr;
}

class RunTest : public ::testing::Test {
 protected:
  // Writes two repository files into the temporary directory, then connects the host callback. The
  // devices go into a local repository and not into repository_, so whatever repository_ holds
  // after a run was loaded from the file by the module.
  RunTest()
      : catalog_("<msg id=\"186\"><en>Details: %1%</en></msg><msg id=\"900\"><en>Software failure</en></msg>"
                 "<msg id=\"901\"><en>Fan stalled</en></msg><msg id=\"902\"><en>Note</en></msg>"
                 "<msg id=\"903\"><en>Test parameter refused</en></msg><msg id=\"347\"><en>File: %1%</en></msg>"
                 "<msg id=\"1996\"><en>Parameter %1%: the value '%2%' is refused: %3%</en></msg>"
                 "<msg id=\"2\"><en>Undefined event %1%</en></msg>"),
        events_(writeDir_.path, events),
        fileSystem_(boost::shared_ptr<FileSystemOperationsHelper>(new PosixFileSystemOperationsHelper)) {
    DiscoveryRepositoryImpl saved;
    saved.addDiscoveredDevice(DiscoveredDevice("fanSlot1", 7, {{"speed", "1200"}}));
    saved.addDiscoveredDevice(DiscoveredDevice("hardDrive1", 12, {{"speed", "7200"}}));
    // The commands name this file without a directory. A name with a path in it, such as
    // "../libthermalbench.so.dat", is refused.
    TextFileAccessor file(platform::joinPath(writeDir_.path, "libthermalbench.so.dat"));
    dataSource_.saveRepository(saved, file);
    // What an id that found nothing saves.
    DiscoveryRepositoryImpl none;
    TextFileAccessor empty(platform::joinPath(writeDir_.path, "empty.dat"));
    dataSource_.saveRepository(none, empty);
    module_.setCallback(host);
    // These are globals that outlive the fixture, so they are reset here; otherwise a cancel armed
    // by one test could fire in the next.
    cancelAtProgress.clear();
    cancelAfterSleep = cancelPending = false;
  }
  // Runs a command against the good repository file and parses the answer. Tests that need another
  // file call the module directly, since the file name is fixed here.
  boost::shared_ptr<XML_Element> run(const std::string& attributes) {
    return XML_ParserStub().parseString(module_.run("<runTest tcLoadFilename=\"libthermalbench.so.dat\" " +
                                                    attributes + "/>"));
  }
  static std::string attribute(const boost::shared_ptr<XML_Element>& element, const char* name) {
    return findAttributeValue(element->getAttributes(), name);
  }
  // Each event child as its element name, caption and text.
  static std::vector<std::string> eventsOf(const boost::shared_ptr<XML_Element>& result) {
    std::vector<std::string> list;
    // Keeps the order of the answer. An event without text leaves the separating space at the end,
    // hence "error Fan stalled " in the expected lists.
    for (const boost::shared_ptr<XML_Element>& child : result->getChildren())
      list.push_back(child->getName() + " " + attribute(child, "caption") + " " + child->getText());
    return list;
  }

  // Members are constructed in the order they are declared, and that order is needed: events_
  // takes this directory's path, table_ refers into events_, builder_ takes script_, and
  // resultWriter_ takes eventWriter_.
  testsupport::TempWriteDir writeDir_{"thermalrun"};
  thermaltest::Catalog catalog_;
  thermaltest::Events events_;
  EventTableImpl& table_ = events_.table();
  CommonFileSystemOperations fileSystem_;
  XML_DiscoveryRepositoryDataSource dataSource_;
  Catalog testCatalog_;
  Script script_;
  Builder builder_{script_};
  PellixTC_EventXMLifier eventWriter_{catalog_.stringifier(), table_};
  PellixTC_TestResultXMLifier resultWriter_{catalog_.stringifier(), table_, eventWriter_};
  Clock clock_;
  Descriptors descriptors_;
  DiscoveryRepositoryImpl repository_;
  // Declared last because it is built from most of the members above; it is therefore also
  // destroyed first, while they still exist.
  PellixTC_RunTestModule module_{catalog_.stringifier(), table_,   dataSource_,  testCatalog_, builder_,
                                 resultWriter_,          fileSystem_, clock_,   descriptors_, repository_};
};

TEST_F(RunTest, RetriesFailedAttemptsWithAPauseAfterEachAndAnswersTheLastCompletedOne) {
  // With two retries and constant failure there are three attempts and three pauses, so the last
  // failed attempt is followed by a pause as well; with retries 0 there is still one of each. A
  // cancel in attempt 2 keeps the events of attempt 1 under the state "canceled", while a cancel
  // in attempt 1 leaves no events. The count "0x2" is taken as 2.
  struct Case {
    const char* attributes;
    int failures;
    int cancelAt;
    int attempts;
    std::vector<std::uint32_t> sleeps;
    const char* state;
    std::vector<std::string> events;
  } cases[] = {
      {"", 0, 0, 1, {}, "passed", {"info Note Details: attempt 1\n"}},
      {"retries=\"2\"", 99, 0, 3, {1, 1, 1}, "failed", {"info Note Details: attempt 3\n", "error Fan stalled "}},
      {"retries=\"0x2\" retryDelayInMilliseconds=\"250\"", 99, 0, 3, {250, 250, 250}, "failed",
       {"info Note Details: attempt 3\n", "error Fan stalled "}},
      {"", 1, 0, 2, {1}, "passed", {"info Note Details: attempt 2\n"}},
      {"retries=\"0\"", 99, 0, 1, {1}, "failed", {"info Note Details: attempt 1\n", "error Fan stalled "}},
      {"", 1, 2, 2, {1}, "canceled", {"info Note Details: attempt 1\n", "error Fan stalled "}},
      {"", 0, 1, 1, {}, "canceled", {}},
  };
  for (const Case& c : cases) {
    // The script and the recorded sleeps belong to the fixture and are shared by the cases, so
    // both start afresh; otherwise attempt numbers would run on and failures and cancelAt would
    // hit the wrong attempt.
    script_ = Script();
    script_.failures = c.failures;
    script_.cancelAt = c.cancelAt;
    clock_.sleeps.clear();
    const boost::shared_ptr<XML_Element> result = run(std::string("test=\"fanTest\" device=\"fanSlot1\" ") + c.attributes);
    EXPECT_EQ(script_.attempts, c.attempts) << c.attributes << " " << c.failures;
    EXPECT_EQ(clock_.sleeps, c.sleeps) << c.attributes << " " << c.failures;
    EXPECT_EQ(attribute(result, "currentState"), c.state) << c.attributes << " " << c.failures;
    // Holds for three attempts as well as for one: adding up a reading per attempt would give 750
    // ms.
    EXPECT_EQ(attribute(result, "testTime"), "250 ms");
    EXPECT_EQ(eventsOf(result), c.events) << c.attributes << " " << c.failures;
    // Checked for the canceled cases too, since the test is built before its first attempt can be
    // canceled.
    EXPECT_EQ(script_.speed, "1200");
  }
  // The script is not reset here: the last case left attempts at 1 and cancelAt at 1, so this run
  // is attempt 2 and is neither canceled nor failed.
  const boost::shared_ptr<XML_Element> drive = run("test=\"fanTest\" device=\"hardDrive1\" retryDelayInMilliseconds=\"7\"");
  EXPECT_EQ(attribute(drive, "deviceLocation"), "Bay 3");
  // The answer repeats the delay the command asked for, although a passing run has no pause.
  EXPECT_EQ(attribute(drive, "testDelayTime"), "7");
  EXPECT_EQ(script_.speed, "7200");
  // By now the file has been loaded once for each run above, and each device is still listed once.
  EXPECT_EQ(repository_.getDeviceIdentifiers(), (std::vector<std::string>{"fanSlot1", "hardDrive1"}));
}

TEST_F(RunTest, AnswersFailuresBeforeTheTestWithOneEventAndNoAttempt) {
  // Details is a part of the event text and caption its title. The last case is the one that
  // expects another caption: "08" is refused as a number, although "0x2" is accepted in the retry
  // test.
  struct Case {
    std::string command;
    std::string details;
    std::string caption = "Software failure";
  } cases[] = {
      {"<runTest tcLoadFilename=\"libthermalbench.so.dat\" test=\"fanTest\" device=\"fanSlot9\"/>",
       "DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier 'fanSlot9' not found."},
      {"<runTest tcLoadFilename=\"empty.dat\" test=\"fanTest\" device=\"fanSlot1\"/>",
       "Details: DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier 'fanSlot1' not found.\n"},
      {"<runTest tcLoadFilename=\"libthermalbench.so.dat\" test=\"noTest\" device=\"fanSlot1\"/>",
       "StorageTestCatalog::getTemplate: templateName 'noTest' not found"},
      {"<runTest tcLoadFilename=\"../libthermalbench.so.dat\" test=\"fanTest\" device=\"fanSlot1\"/>",
       "PellixTC_RunTestModule::loadDiscoveryRepository: the repository file name '../libthermalbench.so.dat' is not "
       "a plain file name"},
      // A value the user gave that the test does not take is the user's input, named, not a software fault.
      {"<runTest tcLoadFilename=\"libthermalbench.so.dat\" test=\"fanTest\" device=\"fanSlot1\" retries=\"08\"/>",
       "Parameter retries: the value '08' is refused: Value is not a valid numeric string", "Test parameter refused"},
  };
  for (const Case& c : cases) {
    // Calls the module directly because these commands differ in the file name as well.
    const boost::shared_ptr<XML_Element> result = XML_ParserStub().parseString(module_.run(c.command));
    EXPECT_EQ(attribute(result, "currentState"), "failed") << c.command;
    // The timer would give 250 ms, so this shows that a refusal before the test reports no
    // measured time.
    EXPECT_EQ(attribute(result, "testTime"), "< 1 ms");
    // Expected in every case, even where no template was found.
    EXPECT_EQ(attribute(result, "testDelayTime"), "1");
    // An assertion that stops the test, because the lines below index the first child.
    ASSERT_EQ(result->getChildren().size(), 1u) << c.command;
    EXPECT_EQ(attribute(result->getChildren()[0], "caption"), c.caption) << c.command;
    const std::string text = result->getChildren()[0]->getText();
    EXPECT_NE(text.find(c.details), std::string::npos) << text;
  }
  // Checked once after the loop; the script is not reset between cases, so it covers them all.
  EXPECT_EQ(script_.attempts, 0);
}

// A repository file the component refuses to read back says why, not only its name: past the own-file
// limit (its size, the limit and the setting), or a link in its place.
TEST_F(RunTest, ARefusedRepositoryFileNamesTheReason) {
  testsupport::EnvVarGuard limit("OSTRELOWNFILELIMIT");
  // The unit is megabytes, so 1 gives the limit of 1048576 bytes quoted in the expected reason.
  platform::setEnvironmentVariable("OSTRELOWNFILELIMIT", "1");
  const std::string large = platform::joinPath(writeDir_.path, "large.dat");
  // 2097152 spaces plus 19 characters for the opening tag and 20 for the closing one make the
  // 2097191 bytes that the reason must name. Changing the content changes that number.
  ASSERT_TRUE(platform::writeFileAtomic(
      large, "<discoveredDevices>" + std::string(2u << 20, ' ') + "</discoveredDevices>", 0600));
  const std::string link = platform::joinPath(writeDir_.path, "link.dat");
  // The link leads to the repository file that loads in the other tests, so the refusal can only
  // be due to the link itself.
  ASSERT_EQ(::symlink(platform::joinPath(writeDir_.path, "libthermalbench.so.dat").c_str(), link.c_str()), 0);
  const struct {
    const char* file;
    std::string reason;
  } cases[] = {
      {"large.dat",
       "Details: 2097191 bytes, larger than its size limit of 1048576 bytes (the setting OSTRELOWNFILELIMIT, in "
       "megabytes)\n"},
      {"link.dat", "Details: a link, which is not followed\n"},
  };
  for (const auto& c : cases) {
    const boost::shared_ptr<XML_Element> result = XML_ParserStub().parseString(
        module_.run(std::string("<runTest tcLoadFilename=\"") + c.file + "\" test=\"fanTest\" device=\"fanSlot1\"/>"));
    EXPECT_EQ(attribute(result, "currentState"), "failed") << c.file;
    ASSERT_EQ(result->getChildren().size(), 1u) << c.file;
    const std::string text = result->getChildren()[0]->getText();
    // The event has to give the full path, although the command held just the file name.
    EXPECT_NE(text.find(platform::joinPath(writeDir_.path, c.file)), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  EXPECT_EQ(script_.attempts, 0);
}

// The same cancel has two outcomes depending on when it arrives: at 0 percent it comes before the
// first attempt and the run is canceled; at 100 percent the attempt is complete and its result
// stands.
TEST_F(RunTest, TakesAHostCancelAroundTheAttemptAsACancelAndKeepsAFinishedResult) {
  cancelAtProgress = "0";
  EXPECT_EQ(attribute(run("test=\"fanTest\" device=\"fanSlot1\""), "currentState"), "canceled");
  EXPECT_EQ(script_.attempts, 0);
  cancelAtProgress = "100";
  const boost::shared_ptr<XML_Element> finished = run("test=\"fanTest\" device=\"fanSlot1\"");
  EXPECT_EQ(attribute(finished, "currentState"), "passed");
  // The count is not reset between the two runs, so 1 also confirms that the canceled run made no
  // attempt.
  EXPECT_EQ(script_.attempts, 1);
  // Without this check a pass would prove little: it shows that the host did see the report of 100
  // percent and threw.
  EXPECT_TRUE(cancelAtProgress.empty());
}

TEST(ParameterDump, WritesEachKindWithItsValues) {
  TestParameters parameters;
  parameters.addParameter("T", "fixed", boost::make_shared<TestParameterValue>("7"));
  parameters.addParameter("T", "flag", boost::make_shared<BoolParameterSpecifier>("1"));
  // The default "b" is not added as a possible value, yet the dump lists it, and lists "a" before
  // it.
  boost::shared_ptr<EnumParameterSpecifier> mode = boost::make_shared<EnumParameterSpecifier>("b");
  mode->addPossibleValue("a");
  parameters.addParameter("T", "mode", mode);
  parameters.addParameter("T", "n", boost::make_shared<NumericParameterSpecifier>("2", "0", "9"));
  parameters.addParameter("T", "s", boost::make_shared<StringParameterSpecifier>(""));
  std::ostringstream out;
  DebugStreamingTestParametersVisitor dump(out);
  parameters.accept(dump);
  // Compared to the last space: the indent is written again after each possible value, so the list
  // ends with a line that holds nothing but the indent.
  EXPECT_EQ(out.str(),
            "Visiting test parameters\n"
            "  TestParameterValue: T::fixed\n    Value = \"7\"\n"
            "  BoolParameterSpecifier: T::flag\n    DefaultValue = \"1\"\n"
            "  EnumParameterSpecifier: T::mode\n    DefaultValue = \"b\"\n    Possible values:\n      a\n      b\n      \n"
            "  NumericParameterSpecifier: T::n\n    DefaultValue = \"2\"\n    MinValue     = \"0\"\n"
            "    MaxValue     = \"9\"\n"
            "  StringParameterSpecifier: T::s\n    DefaultValue = \"\"\n");
}

// Fractions are cut, not rounded: 61.9 seconds read 00:01:01. Hours do not roll over into days, so
// 123 hours and 7 seconds read 123:00:07.
TEST(ElapsedTime, FormatsMillisecondsBelowASecondAndHoursAboveIt) {
  using namespace boost::posix_time;
  struct Case {
    time_duration elapsed;
    const char* text;
  } cases[] = {{microseconds(400), "< 1 ms"}, {milliseconds(1), "1 ms"},   {milliseconds(999), "999 ms"},
               {seconds(1), "00:00:01"},      {seconds(61) + milliseconds(900), "00:01:01"},
               {hours(100), "100:00:00"},     {hours(123) + seconds(7), "123:00:07"}};
  for (const Case& c : cases) EXPECT_EQ(formatElapsedTime(c.elapsed), c.text) << c.text;
}

}  // namespace

// The attempt fails and the pause of 60000 ms begins. Its first slice arms the cancel, the next
// callback throws it, and the run ends there although one retry is left.
TEST_F(RunTest, ACancelInTheRetryPauseEndsItWithinASliceAndRunsNoFurtherAttempt) {
  script_.failures = 99;
  // Set after the fixture's constructor, which clears it.
  cancelAfterSleep = true;
  const boost::shared_ptr<XML_Element> result =
      run("test=\"fanTest\" device=\"fanSlot1\" retries=\"1\" retryDelayInMilliseconds=\"60000\"");
  EXPECT_EQ(attribute(result, "currentState"), "canceled");
  EXPECT_EQ(script_.attempts, 1);
  // A single slice of 250 ms. A pause slept in one piece would be recorded as 60000, and one that
  // went on after the cancel would have more entries.
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{250}));
}
