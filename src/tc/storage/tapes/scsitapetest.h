// The destructive tape drive test: warns that the tape will be erased, then rewinds, tests the media and
// rewinds again on a tape object of its own. No device creates one; a saved component state restores it.
#pragma once

#include <string>

#include "tc/framework/run/test.h"

class ScsiTapeTest : public Test {
 public:
  ScsiTapeTest() : ScsiTapeTest("", nullptr) {}
  ScsiTapeTest(const std::string& name, Device* device);
  ScsiTapeTest(const ScsiTapeTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiTapeTest"; }
  Persistent* Clone() const override { return new ScsiTapeTest(*this); }
  // The framework's entry, one try by default.
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
