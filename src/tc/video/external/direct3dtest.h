// The DirectX 8 3D test: "D3D8TEST.DLL" draws and the operator judges the picture.
#pragma once

#include "tc/framework/run/test.h"

class Direct3dTest : public Test {
 public:
  Direct3dTest() = default;
  explicit Direct3dTest(Device* device);
  Direct3dTest(const Direct3dTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "Direct3dTest"; }
  Persistent* Clone() const override { return new Direct3dTest(*this); }
  bool LocksDevice() const override { return true; }
  // None while the Direct3D 9 runtime is absent.
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
