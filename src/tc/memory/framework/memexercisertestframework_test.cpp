/*
 * Checks the exerciser framework from both sides: the plain class, whose runs fail, and a derived
 * one that supplies the memory size and records what it is asked to run. The recording class lets
 * the size and cap arithmetic be observed without a real exerciser. Tests that depend on
 * diagconfig.xml write it inside an InTempDirectory before calling DoRun. ResetParameters precedes
 * the use of parameters, because it leads to SetParameters, where the coverage range is set and
 * the device is checked.
 */
#include "memexercisertestframework.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text/debugoutput.h"
#include "common/streams/persistent.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"

namespace {

// An exerciser that answers: the available memory given, the size and command line it was run with kept.
class AnsweringExerciser : public MemExerciserTestFramework {
 public:
  using MemExerciserTestFramework::MemExerciserTestFramework;
  std::uint64_t getAvailableMemory() override { return available; }
  bool runExerciser(const std::string& commandLine, std::uint64_t size) override {
    ranWith = commandLine;
    sizeGiven = size;
    return true;
  }
  std::uint64_t available = 1000;
  std::string ranWith;
  // Stays 0 when DoRun fails before reaching runExerciser, which is how the size table recognises
  // a run that did not start.
  std::uint64_t sizeGiven = 0;
};

// A null cap leaves the memoryCap attribute out altogether, which is a different case from a cap
// of "0"; getMemoryCap returns 0 for both.
std::string configWithCap(const char* cap) {
  return std::string("<diagConfig><tc name='librambench.so'") + (cap ? std::string(" memoryCap='") + cap + "'" : "") +
         "/></diagConfig>";
}

TEST(MemExerciserTestFramework, EveryRunOfThisSystemFailsAsAnInternalErrorWithoutReadingTheConfiguration) {
  InTempDirectory cwd;
  testsupport::writeTextFile("diagconfig.xml", configWithCap("12"));
  TotalMemoryDevice device("memory");
  MemExerciserTestFramework test("walkTest", "Walk test", "text", &device);
  test.ResetParameters();
  XmlObject command("<test/>");
  setDebugOutputEnabled(true);
  std::string caption;
  const std::string log = testsupport::debugOutputOf([&] {
    try {
      test.DoRun(command);
    } catch (const ZunError& error) {
      caption = error.caption;
    }
  });
  setDebugOutputEnabled(false);
  EXPECT_EQ(caption, "Unable to perform the requested action due to an unexpected internal software error.");
  // The logged message comes from getAvailableMemory, which DoRun calls before anything else that
  // can throw inside its try block.
  EXPECT_NE(log.find("MemExerciserTestFramework::DoRun: exception caught: "
                     "MemExerciserTestFramework::runExerciser() not implemented. \n"),
            std::string::npos)
      << log;
  // The file does hold a cap of 12, so reading it would have logged "Memory Cap attribute found";
  // the absence of that text shows that DoRun stopped earlier.
  EXPECT_EQ(log.find("Memory Cap"), std::string::npos) << log;
}

TEST(MemExerciserTestFramework, TheCommandLineNamesTheAlgorithmOfTheTest) {
  const struct {
    const char* name;
    const char* line;
  } cases[] = {{"addressTest", "memtest -a abw"},  {"randomAddressTest", "memtest -a ran"},
               {"readTest", "memtest -a ham"},     {"marchTest", "memtest -a march -FC"},
               {"noiseTest", "memtest -a dbn"},    {"walkTest", "memtest -a dbw"},
               {"MarchTest", "memtest -a "}};
  for (const auto& c : cases) {
    // A null device is enough here, because the command line depends on just the test name and the
    // flush setting, and ResetParameters, which would reject the device, is not called.
    MemExerciserTestFramework test(c.name, "", "", nullptr);
    EXPECT_EQ(test.buildExerciserCommandLine(), c.line);
  }
}

// With 1000 bytes available, the default 60 percent gives 600. A cap of 2000 leaves that alone,
// 123 replaces it, and 0 counts as no cap, so 70 percent still gives 700. The malformed "12x"
// throws during conversion, before the exerciser is called.
TEST(MemExerciserTestFramework, TheSizeIsTheCoveredShareCappedByTheConfiguration) {
  const struct {
    std::string config;  // empty: no file
    const char* coverage;
    std::uint64_t size;
    const char* outcome;
  } cases[] = {{"", "", 600, "passed"},
               {configWithCap(nullptr), "50", 500, "passed"},
               {configWithCap("0"), "70", 700, "passed"},
               {configWithCap("2000"), "", 600, "passed"},
               {configWithCap("123"), "", 123, "passed"},
               {configWithCap("12x"), "", 0,
                "Unable to perform the requested action due to an unexpected internal software error."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Created anew for each case, so that a configuration written for one case is not found by the
    // next.
    InTempDirectory cwd;
    if (!c.config.empty()) testsupport::writeTextFile("diagconfig.xml", c.config);
    TotalMemoryDevice device("memory");
    AnsweringExerciser test("readTest", "", "", &device);
    test.ResetParameters();
    // An empty value keeps the default of 60, which is why the rows with "" expect 600 or the cap.
    ParameterList(test.GetParameters()).SetValues(XmlObject(std::string("<test PctTestCoverage='") + c.coverage + "'/>"));
    XmlObject command("<test/>");
    std::string outcome = "passed";
    try {
      EXPECT_TRUE(test.DoRun(command));
    } catch (const ZunError& error) {
      outcome = error.caption;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(test.sizeGiven, c.size);
    if (c.size) {
      EXPECT_EQ(test.ranWith, "memtest -a ham");
    }
  }
}

TEST(MemExerciserTestFramework, OnlyTheCoverageIsOfferedAndOnlyAMemoryDeviceTakesTheTest) {
  TotalMemoryDevice device("memory");
  MemExerciserTestFramework test("randomAddressTest", "Random address test", "text", &device);
  test.ResetParameters();
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("quick"), "0");
  std::string names;
  for (const XmlObject* parameter : entry.selectNodes("parameter")) names += parameter->getAttribute("name") + " ";
  // The framework itself adds just the coverage; flushCache is initialised but not added, so it
  // must not show up in this list.
  EXPECT_EQ(names, "retries PctTestCoverage ");
  const XmlObject* coverage = entry.selectNode("parameter", "@name='PctTestCoverage'");
  ASSERT_NE(coverage, nullptr);
  EXPECT_EQ(coverage->getAttribute("defaultValue") + " " + coverage->getAttribute("min") + " " +
                coverage->getAttribute("max"),
            "60 1 70");
  // These values lie just outside either end of the accepted range of 1 to 70.
  for (const char* refused : {"0", "71"}) {
    EXPECT_THROW(ParameterList(test.GetParameters()).SetValues(XmlObject(std::string("<t PctTestCoverage='") + refused + "'/>")),
                 FrontendError);
  }
  MemExerciserTestFramework foreign("readTest", "", "", nullptr);
  try {
    foreign.ResetParameters();
    ADD_FAILURE() << "no error";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Internal Error, Device not created");
  }
  // The registry makes it from a stored state; a default one is quick.
  std::unique_ptr<Persistent> made(findPersistentClass("MemExerciserTestFramework")());
  ASSERT_NE(dynamic_cast<MemExerciserTestFramework*>(made.get()), nullptr);
  // The static_cast relies on the ASSERT above, which ends the test if the registry made some
  // other class.
  EXPECT_EQ(XmlObject(static_cast<MemExerciserTestFramework*>(made.get())->ToXml()).getAttribute("quick"), "1");
}

}  // namespace
