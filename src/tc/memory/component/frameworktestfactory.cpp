/*
 * Turns a catalog name into a ready memory test. The name picks a table row, TestInfo translates
 * its texts and makes a new allocator and algorithm, and create() hands these to a new framework
 * object. The configuration file is read anew for each creation, yet its flag changes just the
 * debug output.
 */
#include "tc/memory/component/frameworktestfactory.h"

#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "tc/memory/algorithms/addressalgorithm.h"
#include "tc/memory/algorithms/marchalgorithm.h"
#include "tc/memory/algorithms/noisealgorithm.h"
#include "tc/memory/algorithms/randomaddressalgorithm.h"
#include "tc/memory/algorithms/sequentialreadalgorithm.h"
#include "tc/memory/algorithms/walkalgorithm.h"
#include "tc/memory/framework/legacytestframework.h"

namespace {

struct TestRow {
  const char* name;
  const char* caption;
  const char* description;
  TestAlgorithm* (*make)();
};

template <class T>
TestAlgorithm* makeAlgorithm() {
  return new T();
}

// Rows hold a function, not an object, so an algorithm is made only for the row that is picked.
// The names must agree with frameworkTestNames, or creating a listed test throws.
const TestRow testTable[] = {
    {"addressTest", "Address Test", "This test verifies the integrity of the address busses.",
     makeAlgorithm<AddressAlgorithm>},
    {"randomAddressTest", "Random address test",
     "This test writes random data at random addresses and then verifies the data.",
     makeAlgorithm<RandomAddressAlgorithm>},
    {"readTest", "Read test", "This test scans all available memory.", makeAlgorithm<SequentialReadAlgorithm>},
    {"marchTest", "March test", "This test detects transition faults, coupling faults and linked coupling faults.",
     makeAlgorithm<MarchAlgorithm>},
    {"noiseTest", "Noise test", "This test verifies the transition capability of the address and data busses.",
     makeAlgorithm<NoiseAlgorithm>},
    {"walkTest", "Walk test", "This test verifies the integrity of the data busses.", makeAlgorithm<WalkAlgorithm>},
};

}  // namespace

TestInfo::TestInfo(const std::string& name) : allocator(std::make_shared<WindowsUserSpaceAllocator>()) {
  for (const TestRow& row : testTable) {
    // The match is exact and by case, so "marchtest" falls through to the throw.
    if (name != row.name) continue;
    caption = getLocalizedString(row.caption);
    description = getLocalizedString(row.description);
    algorithm.reset(row.make());
    return;
  }
  throw std::domain_error(":TestInfo:: Invalid test name: " + name);
}

Test* FrameworkTestFactory::create(const std::string& name, Device* device) {
  // An unknown name throws here, before the configuration is read or a test allocated.
  TestInfo info(name);
  const unsigned flag = getFrameworkSelectionFlag();
  // Both values give the legacy framework on this operating system.
  Test* test = new LegacyTestFramework(name, info.caption, info.description, device, info.allocator, info.algorithm);
  if (flag == 0) debugPrint("\nFrameworkTestFactory::create(): Windows OS\n");
  return test;
}

const XmlObject* FindComponentConfigEntry(XmlObject& document) {
  try {
    document.loadFromFile("diagconfig.xml");
  } catch (const std::exception& error) {
    debugPrint("%s\n", error.what());
  }
  // Runs after a failed load too; the path becomes @name='librambench.so'.
  return document.selectNode("tc", formatString("@%s='%s'", "name", "librambench.so"));
}

unsigned FrameworkTestFactory::getFrameworkSelectionFlag() {
  XmlObject document;
  unsigned flag = 0;
  // Only the text "1" sets the flag; "true" or a missing attribute gives 0.
  if (const XmlObject* entry = FindComponentConfigEntry(document))
    flag = entry->getAttribute("useLegacyTestFramework", "0") == "1" ? 1 : 0;
  else
    debugPrint("FrameworkTestFactory::getFrameworkSelectionFlag: Unable to find a matching TC entry!");
  // The not-found message has no newline, so this text follows it on the same line.
  debugPrint("FrameworkTestFactory::getFrameworkSelectionFlag = %u\n", flag);
  return flag;
}
