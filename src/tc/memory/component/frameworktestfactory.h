// The six word tests of the memory device: each a test framework over its own allocator and algorithm,
// made from the test's catalog name.
#pragma once

#include <memory>
#include <string>

#include "common/xml/xmlobject.h"
#include "tc/memory/algorithms/testalgorithm.h"
#include "tc/memory/framework/allocator.h"

class Device;
class Test;

// The catalog names, in the order the device adds them.
inline constexpr const char* frameworkTestNames[] = {"addressTest", "randomAddressTest", "readTest",
                                                     "marchTest",   "noiseTest",         "walkTest"};

// One test's texts (translated) and its new allocator and algorithm.
struct TestInfo {
  // std::domain_error ":TestInfo:: Invalid test name: <name>" for a name outside the table.
  explicit TestInfo(const std::string& name);

  std::string caption;
  std::string description;
  std::shared_ptr<Allocator> allocator;
  std::shared_ptr<TestAlgorithm> algorithm;
};

class FrameworkTestFactory {
 public:
  virtual ~FrameworkTestFactory() = default;
  // A new legacy framework test of that name for the device (which may be null); the caller owns it.
  virtual Test* create(const std::string& name, Device* device);
  // 1 when the component's configuration entry sets useLegacyTestFramework="1", else 0.
  static unsigned getFrameworkSelectionFlag();
};

// Loads diagconfig.xml (current directory) into `document` (a text that does not parse is written to
// the debug output and what was read is kept) and answers the component's "tc" entry, or null.
const XmlObject* FindComponentConfigEntry(XmlObject& document);
