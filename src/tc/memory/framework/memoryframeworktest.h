// What the two memory test frameworks share: their catalog flags.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class MemoryFrameworkTest : public Test {
 protected:
  MemoryFrameworkTest() = default;
  MemoryFrameworkTest(const std::string& testName, const std::string& testCaption, const std::string& testDescription,
                      Device* testDevice)
      : Test(testName, testDevice) {
    caption = testCaption;
    description = testDescription;
    SetFrameworkFlags(testName != "randomAddressTest");
  }
  MemoryFrameworkTest(const MemoryFrameworkTest& other) = default;

  // Quick for every test but the random address test; complete, single-threaded, a field test.
  void SetFrameworkFlags(bool quickTest) {
    interactive = false;
    requiresMedia = false;
    requiresEquipment = false;
    requiresWindow = false;
    quick = quickTest;
    complete = true;
    localOnly = false;
    singleThread = true;
    fieldTest = true;
  }
};
