// The display on/off test: the graphics vendor's display library switches the adapter's back and front
// displays off and on as the operator's switches ask.
#pragma once

#include "tc/framework/run/test.h"

class ATITest : public Test {
 public:
  ATITest() = default;
  explicit ATITest(Device* device);
  ATITest(const ATITest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ATITest"; }
  Persistent* Clone() const override { return new ATITest(*this); }
  bool LocksDevice() const override { return true; }
  // The switches reach the adapter the library answers for, whichever controller the test is of, and
  // leave its displays so: beside another run they would darken the display that one shows on.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
