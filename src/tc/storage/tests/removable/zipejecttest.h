// The Zip drive's eject test: a disk in the drive (the operator asked for one when needed), the
// operating system's eject request, and the operator's word that the disk came out.
#pragma once

#include <string>

#include "tc/framework/run/test.h"

class ZipEjectTest : public Test {
 public:
  explicit ZipEjectTest(Device* device = nullptr);
  ZipEjectTest(const ZipEjectTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ZipEjectTest"; }
  Persistent* Clone() const override { return new ZipEjectTest(*this); }
  bool LocksDevice() const override { return true; }
  // It ejects the disk: held as the tape's eject test.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  // The framework's entry, one try by default.
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
