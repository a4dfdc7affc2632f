#include "common/process/statedamage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/xml/xmldocument.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A result read back, with the damaged item planted and read by a device as the run went.
struct DamagedRun {
  DamagedRun() : dir("statedamage") {
    fs::create_directories(platform::machineStateDirectory(dir.path));
    testsupport::plantUnreadable(testsupport::Unreadable::fifo, item());
  }
  fs::path item() const { return fs::path(platform::machineStateDirectory(dir.path)) / "test-damage"; }
  void readByTheRun() {
    platform::sim::KeyedStateItem state("test-damage");
    EXPECT_EQ(state.value("k"), "");
  }
  testsupport::TempWriteDir dir;
};

TEST(StateDamage, EveryTestOrDiagnosisResultOfARunThatReadADamagedItemFailsNamingIt) {
  const struct {
    const char* result;
    const char* tests;  // where the test results stand
  } cases[] = {
      {"<testResult component=\"c\" test=\"t\" currentState=\"passed\"/>", "."},
      {"<diagOutput><testResult test=\"a\" currentState=\"passed\"/><testResult test=\"b\" currentState=\"failed\">"
       "<error caption=\"Hardware\">x</error></testResult></diagOutput>",
       "testResult"},
      // A device's diagnosis, its findings gathered under one diagnosisResult.
      {"<diagnosisResult device=\"d\" currentState=\"passed\"><info caption=\"i\"/></diagnosisResult>", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    DamagedRun run;
    forgetStateDamage();
    run.readByTheRun();
    xml::XmlElement named;
    named.parseString(withStateDamageNamed(c.result), false);
    xml::ElementList tests = std::string(c.tests) == "." ? xml::ElementList{&named} : named.selectElements(c.tests);
    ASSERT_FALSE(tests.empty()) << named.toString();
    for (xml::XmlElement* test : tests) {
      EXPECT_EQ(test->getAttribute("currentState"), "failed") << named.toString();
      xml::XmlElement* damage = test->selectFirst("error[@caption='Damaged machine state']");
      ASSERT_NE(damage, nullptr) << named.toString();
      EXPECT_NE(damage->getText().find(run.item().string()), std::string::npos) << named.toString();
    }
    // Named once: the next command starts clean.
    const std::string again = "<testResult test=\"t\" currentState=\"passed\"/>";
    EXPECT_EQ(withStateDamageNamed(again), again);
  }
}

TEST(StateDamage, AResultStandsAsItIsWithoutDamageOrWithoutATestResult) {
  DamagedRun run;
  const std::string passed = "<testResult test=\"t\" currentState=\"passed\"/>";
  // Damage noted before the command began is not this command's.
  run.readByTheRun();
  forgetStateDamage();
  EXPECT_EQ(withStateDamageNamed(passed), passed);
  // An identification's answer holds no test result to fail.
  run.readByTheRun();
  const std::string identification = "<diagOutput type=\"idResult\"><device name=\"d\"/></diagOutput>";
  EXPECT_EQ(withStateDamageNamed(identification), identification);
}

}  // namespace
