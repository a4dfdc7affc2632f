// The IDE disk reset test: asks the operating system to reset the drive's hardware. No device creates
// one; a saved component state restores it.
#pragma once

#include <string>

#include "tc/framework/run/test.h"

class ResetTest : public Test {
 public:
  ResetTest() : ResetTest("", nullptr) {}
  ResetTest(const std::string& name, Device* device);
  ResetTest(const ResetTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ResetTest"; }
  Persistent* Clone() const override { return new ResetTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};
