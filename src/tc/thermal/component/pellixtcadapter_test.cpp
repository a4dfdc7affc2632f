// The adapter over the shipped message file and modules the test controls.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/machine/keyed_state.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/component/pellixtcadapter.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/debug/debuggerinitializer.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/modules/simplemodules.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/repository/repositorytestsupport.h"

namespace {

// Fails with a known std::exception text, which the tests look for in the error element, and
// records the callback it was given.
class FailingModule : public PellixTC_Module {
 public:
  std::string run(const std::string&) override { throw std::runtime_error("no sensor answered"); }
  void setCallback(TC_Callback callback) override { callback_ = callback; }
  TC_Callback callback_ = nullptr;
};

// Throws an int, which no handler for std::exception catches, so the adapter's catch-all has to
// answer.
class ThrowingOddly : public FailingModule {
 public:
  std::string run(const std::string&) override { throw 42; }
};

// Only its address matters: the test compares pointers and does not call it.
const char* hostCallback(const char*) { return nullptr; }

// The braced list fills PellixTC_Modules by position: other[0] is cancelTest, other[1] to other[4]
// are runDiagnosis, deviceAction, getDiagVersion and diagRunBegin, and odd is diagRunEnd.
struct AdapterFixture : ::testing::Test {
  AdapterFixture()
      : messages(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_UserMessages.xml"),
        stringifier(messages, thermalbench_UserMessagesChecksum),
        config(boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(std::string(OSTREL_BIN_DIR) + "/diagconfig.xml"))),
        adapter(stringifier, {catalog, id, runTest, other[0], other[1], other[2], other[3], other[4], odd}, debugger,
                config) {
    dbg::setDestination(dbg::traceTier, &trace);
  }
  // The trace destination is withdrawn before the stream member is destroyed. The marker texts
  // outlive the fixture, so English is put back for whichever test runs next.
  ~AdapterFixture() override {
    dbg::setDestination(dbg::traceTier, nullptr);
    adapter.initializeTranslator("en");
  }

  TextFileAccessor messages;
  UserMessageStringifierImpl stringifier;
  DiagConfigFileReader config;
  StandardDebuggerInitializer debugger;
  FailingModule catalog, id, runTest, other[5];
  ThrowingOddly odd;
  std::ostringstream trace;
  // Declared last because it keeps references to the members above: it is constructed after them
  // and destroyed before them.
  PellixTC_Adapter adapter;
};

TEST_F(AdapterFixture, EveryLanguageRendersTheMarkerTexts) {
  const struct {
    const char* language;
    const char* invalid;
    const char* notAvailable;
  } cases[] = {
      {"", "(Invalid)", "(Not Available)"},          {"en", "(Invalid)", "(Not Available)"},
      {"de", "(Ungültig)", "(Nicht verfügbar)"},     {"es", "(No válido)", "(No disponible)"},
      {"fr", "(Non valide)", "(Non disponible)"},    {"it", "(Non valido)", "(Non disponibile)"},
      {"ja", "(無効)", "(使用不可)"},                {"zh", "(无效)", "(不可用)"},
  };
  // One adapter passes through the languages in turn, so each row also shows that the previous
  // row's texts were replaced. The last row is "zh", which is why the Chinese text is expected
  // after the failed call below.
  for (const auto& c : cases) {
    adapter.initializeTranslator(c.language);
    EXPECT_EQ(invalidValueText, c.invalid) << c.language;
    EXPECT_EQ(notAvailableValueText, c.notAvailable) << c.language;
  }
  // An unknown code fails and leaves the texts of the last language set.
  EXPECT_THROW(adapter.initializeTranslator("tlh"), std::invalid_argument);
  EXPECT_EQ(invalidValueText, "(无效)");
}

// A successful catalog or id answer is kept out of the trace, so finding the whole error element
// there shows that the exception skipped the line that turns logging off.
TEST_F(AdapterFixture, FailedCatalogAndIdAnswersAreTracedAndOtherThrowsAnsweredAsUnexpected) {
  for (const char* command : {"<catalog/>", "<id/>"}) {
    const std::string answer = adapter.executeXML_Command(command);
    EXPECT_NE(answer.find(">no sensor answered</error>"), std::string::npos) << answer;
    EXPECT_NE(trace.str().find("ending, returning:\n" + answer), std::string::npos) << command;
  }
  // diagRunEnd is the slot held by odd. Its thrown 42 carries no text, so the fixed sentence is
  // expected, while the caption still names the command.
  EXPECT_EQ(adapter.executeXML_Command("<diagRunEnd/>"),
            "<error caption=\"PellixTC_Adapter::executeXML_Command: caught exception from diagRunEnd\" "
            "errorCode=\"FAIL001\">An unexpected exception has been caught</error>\n");
}

TEST_F(AdapterFixture, TheCallbackReachesEveryModule) {
  adapter.setCallback(&hostCallback);
  // The cast gives the list one element type, without which it could not be deduced. Each
  // callback_ starts as null, so equality shows that setCallback reached that module.
  for (FailingModule* module : {&catalog, &id, &runTest, &other[0], &other[1], &other[2], &other[3], &other[4],
                                static_cast<FailingModule*>(&odd)})
    EXPECT_EQ(module->callback_, &hostCallback);
}

}  // namespace

namespace {

// The language set up now decides how a file saved under another one reads its markers.
TEST_F(AdapterFixture, AFileSavedInAnotherLanguageLoadsWithTheMarkersOfTheOneSetUp) {
  // Two properties hold whole German markers; the third holds the same word without parentheses
  // and must load as ordinary text.
  const std::string saved =
      "<discoveredDevices><device id=\"temp1\" type=\"temp\"><property name=\"reading\">(Nicht verfügbar)</property>"
      "<property name=\"highThreshold\">(Ungültig)</property><property name=\"entityName\">Ungültig</property>"
      "</device></discoveredDevices>";
  // Has to come before the load: this call teaches the repository reader the marker translations,
  // with French as their target.
  adapter.initializeTranslator("fr");
  MemoryFile file("libthermalbench.so.dat", saved);
  const DiscoveredDevice device = XML_DiscoveryRepositoryDataSource().loadRepository(file)->getDiscoveredDevice("temp1");
  EXPECT_EQ(device.getPropertyValue("reading"), "(Non disponible)");
  EXPECT_EQ(device.getPropertyValue("highThreshold"), "(Non valide)");
  EXPECT_FALSE(device.hasUsablePropertyValue("reading"));
  // Only a whole marker is one.
  EXPECT_TRUE(device.hasUsablePropertyValue("entityName"));
}

}  // namespace

namespace {

// A test run that reads an item it cannot read; the host's watcher cancels it on a second thread once
// the body is done (the watcher repeats its cancelTest until the runTest returns).
class DamagedStateRun : public FailingModule {
 public:
  // The refusal is noted before the cancel runs. If dispatching cancelTest also cleared the noted
  // damage, the item would be gone by the time this run returns, and the answer would stay
  // "passed".
  std::string run(const std::string&) override {
    platform::sim::noteStateRefusal("the machine state fan-controller cannot be read: not a regular file");
    std::thread watcher([this] {
      try {
        // The cancel comes back out of the adapter as an exception. It has to be caught on this
        // thread, since an exception that leaves a thread's function ends the process.
        adapter->executeXML_Command("<cancelTest device=\"fan1\" test=\"PowerMonitorTest\"/>");
      } catch (const Canceled&) {
        canceled = true;
      }
    });
    // Joining makes sure that the cancel has finished while the run is still in progress, and that
    // canceled is written before the test reads it.
    watcher.join();
    return "<testResult device=\"fan1\" test=\"PowerMonitorTest\" currentState=\"passed\"/>";
  }
  // Filled in by the fixture, since the adapter can be constructed only after the module it refers
  // to.
  PellixTC_Adapter* adapter = nullptr;
  bool canceled = false;
};

// Adds a second adapter over the base fixture's objects, with the damaged run in the runTest slot
// and the real cancel module in the cancelTest slot. Both modules are declared before that adapter
// because it refers to them.
struct CancelBesideRunFixture : AdapterFixture {
  CancelBesideRunFixture()
      : cancelingAdapter(stringifier, {catalog, id, damagedRun, cancel, other[1], other[2], other[3], other[4], odd},
                         debugger, config) {
    damagedRun.adapter = &cancelingAdapter;
  }
  DamagedStateRun damagedRun;
  PellixTC_CancelTestModule cancel;
  PellixTC_Adapter cancelingAdapter;
};

// The module itself answers "passed"; the adapter's withStateDamageNamed has to turn that into
// "failed" and name the unreadable item, although a cancelTest went through the same adapter in
// between.
TEST_F(CancelBesideRunFixture, ACancelOnASecondThreadLeavesTheRunItsUnreadableState) {
  const std::string answer = cancelingAdapter.executeXML_Command(
      "<runTest tcLoadFilename=\"libthermalbench.so.dat\" device=\"fan1\" test=\"PowerMonitorTest\"/>");
  EXPECT_TRUE(damagedRun.canceled);
  EXPECT_NE(answer.find("currentState=\"failed\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("Damaged machine state"), std::string::npos) << answer;
  EXPECT_NE(answer.find("fan-controller cannot be read"), std::string::npos) << answer;
}

}  // namespace
