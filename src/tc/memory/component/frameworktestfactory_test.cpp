/*
 * Checks the factory from three sides: the object made for each catalog name, the error for
 * unknown names, and the configuration flag with its debug output. Every test works in a temporary
 * directory, because the factory reads diagconfig.xml from the current one and a stray file could
 * change what is logged. Tests the factory returns are deleted here, as the caller owns them.
 */
#include "frameworktestfactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/text/debugoutput.h"
#include "debugcapture.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "tc/memory/framework/legacytestframework.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"

namespace {

TEST(FrameworkTestFactory, EachNameGetsItsTextsQuickFlagAndObjectsOfItsOwn) {
  InTempDirectory cwd;
  TotalMemoryDevice device("memory");
  const struct {
    const char* name;
    const char* caption;
    const char* algorithm;
    bool quick;
  } rows[] = {{"addressTest", "Address Test", "AddressAlgorithm", true},
              {"randomAddressTest", "Random address test", "RandomAddressAlgorithm", false},
              {"readTest", "Read test", "SequentialReadAlgorithm", true},
              {"marchTest", "March test", "MarchAlgorithm", true},
              {"noiseTest", "Noise test", "NoiseAlgorithm", true},
              {"walkTest", "Walk test", "WalkAlgorithm", true}};
  FrameworkTestFactory factory;
  // Earlier tests stay alive until the end, so that the address comparisons below cannot be fooled
  // by a freed object's memory being used again. Declared after the device, they are also
  // destroyed before it.
  std::vector<std::unique_ptr<LegacyTestFramework>> made;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    made.emplace_back(dynamic_cast<LegacyTestFramework*>(factory.create(row.name, &device)));
    LegacyTestFramework* test = made.back().get();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->GetName(), row.name);
    EXPECT_EQ(test->GetCaption(), row.caption);
    EXPECT_EQ(test->GetDevice(), &device);
    EXPECT_EQ(test->IsQuick(), row.quick);
    EXPECT_STREQ(test->GetAlgorithm()->GetClassName(), row.algorithm);
    EXPECT_STREQ(test->GetAllocator()->GetClassName(), "WindowsUserSpaceAllocator");
    // Compares with the earlier tests only: no round for the first row, five for the sixth.
    for (std::size_t i = 0; i + 1 < made.size(); ++i) {
      EXPECT_NE(made[i]->GetAllocator(), test->GetAllocator());
      EXPECT_NE(made[i]->GetAlgorithm(), test->GetAlgorithm());
    }
  }
  EXPECT_EQ(std::string(frameworkTestNames[0]) + frameworkTestNames[5], "addressTestwalkTest");
  EXPECT_NE(made[4]->GetDescription().find("transition capability"), std::string::npos);
  // A device may be missing.
  std::unique_ptr<::Test> orphan(factory.create("readTest", nullptr));
  EXPECT_EQ(orphan->GetDevice(), nullptr);
}

TEST(FrameworkTestFactory, NamesOutsideTheTableAreRefusedWithTheName) {
  InTempDirectory cwd;
  FrameworkTestFactory factory;
  // Two names differ from a table name just in case, and one is empty; the message for the empty
  // one ends after the colon and space.
  for (const char* name : {"AddressTest", "", "marchtest"}) {
    try {
      // The delete matters only if create() returns instead of throwing; the next line then
      // records the failure.
      delete factory.create(name, nullptr);
      ADD_FAILURE() << name;
    } catch (const std::domain_error& error) {
      EXPECT_EQ(std::string(error.what()), std::string(":TestInfo:: Invalid test name: ") + name);
    }
  }
}

TEST(FrameworkTestFactory, TheSelectionFlagComesFromTheComponentsEntryButTheLegacyFrameworkIsBuiltEither) {
  const struct {
    const char* config;  // null: no file
    unsigned flag;
    // A part of the expected output, not all of it: the flag is read twice in each case, so its
    // line appears twice.
    const char* logged;
  } cases[] = {
      {nullptr, 0, "Unable to find a matching TC entry!FrameworkTestFactory::getFrameworkSelectionFlag = 0\n"},
      {"", 0, "Unable to find a matching TC entry!"},
      {"<diagConfig><tc name='libdiskbench.so' useLegacyTestFramework='1'/></diagConfig>", 0,
       "Unable to find a matching TC entry!"},
      {"<diagConfig><tc name='librambench.so' load='1'/></diagConfig>", 0, "getFrameworkSelectionFlag = 0\n"},
      {"<diagConfig><tc name='librambench.so' useLegacyTestFramework='0'/></diagConfig>", 0, "= 0\n"},
      {"<diagConfig><tc name='librambench.so' useLegacyTestFramework='true'/></diagConfig>", 0, "= 0\n"},
      {"<diagConfig><tc name='librambench.so' useLegacyTestFramework='1'/></diagConfig>", 1,
       "FrameworkTestFactory::getFrameworkSelectionFlag = 1\n"},
      // A text that does not parse: its error is written and the lookup goes on over what was read.
      {"<diagConfig><tc name='librambench.so' useLegacyTestFramework='1'/>", 1, "Missing end tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(none)");
    // A new directory for each case keeps one case's diagconfig.xml from reaching the next.
    InTempDirectory cwd;
    if (c.config) testsupport::writeTextFile("diagconfig.xml", c.config);
    setDebugOutputEnabled(true);
    // Neither 0 nor 1, so the comparison fails if the call never assigns it.
    unsigned flag = 2;
    // The leading :: is needed: inside a TEST body, plain Test names the GoogleTest base class.
    std::unique_ptr<::Test> test;
    const std::string log = testsupport::debugOutputOf([&] {
      flag = FrameworkTestFactory::getFrameworkSelectionFlag();
      test.reset(FrameworkTestFactory().create("marchTest", nullptr));
    });
    setDebugOutputEnabled(false);
    EXPECT_EQ(flag, c.flag);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The line must appear exactly when the flag is 0; for flag 1 its absence is checked.
    EXPECT_EQ(log.find("\nFrameworkTestFactory::create(): Windows OS\n") != std::string::npos, c.flag == 0) << log;
    EXPECT_NE(dynamic_cast<LegacyTestFramework*>(test.get()), nullptr);
  }
}

}  // namespace
