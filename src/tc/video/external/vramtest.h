// The video memory test: the whole work is "VRAM.DLL"'s, created, launched and deleted in turn.
#pragma once

#include "tc/framework/run/test.h"

class VRAMTest : public Test {
 public:
  VRAMTest() = default;
  explicit VRAMTest(Device* device);
  VRAMTest(const VRAMTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VRAMTest"; }
  Persistent* Clone() const override { return new VRAMTest(*this); }
  bool LocksDevice() const override { return true; }
  // None while the Direct3D 9 runtime is absent.
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
