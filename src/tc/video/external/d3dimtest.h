// The Direct3D immediate-mode test: "D3DTEST.DLL" draws; the operator judges the picture, or on the
// primary display the library's checksum is held to the calibration store.
#pragma once

#include "tc/framework/run/test.h"

class D3DIMTest : public Test {
 public:
  D3DIMTest() = default;
  explicit D3DIMTest(Device* device);
  D3DIMTest(const D3DIMTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "D3DIMTest"; }
  Persistent* Clone() const override { return new D3DIMTest(*this); }
  bool LocksDevice() const override { return true; }
  // Its checksum is keyed by the desktop's mode, which it puts back when a killed run left the display in
  // another: it holds the display, as the runs that switch it do.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  // None while the Direct3D 9 runtime is absent.
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

class Direct3d9Test : public Test {
 public:
  Direct3d9Test() = default;
  explicit Direct3d9Test(Device* device);
  Direct3d9Test(const Direct3d9Test& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "Direct3d9Test"; }
  Persistent* Clone() const override { return new Direct3d9Test(*this); }
  bool LocksDevice() const override { return true; }
  // Its checksum is keyed by the desktop's mode, which it puts back when a killed run left the display in
  // another: it holds the display, as the runs that switch it do.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The run's interactive flag from the command: "Interactive" read as a number (1: interactive; "Z" or
// absent keeps the flag), then "UnattendedOverride" "1" clears it and "InteractiveOverride" "1" sets it.
bool InteractiveFromCommand(const XmlObject& command, bool current);
