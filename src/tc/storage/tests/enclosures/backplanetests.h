// The tests of a SCSI backplane's enclosure processor (a `SelvaricBackplane` carries them): the drive
// slot LEDs judged by the operator, the chassis alarm page, and the chassis serial number written and
// verified.
#pragma once

#include <string>

#include "tc/framework/run/test.h"

// All installed drives' LEDs blink or stay on, as drawn; the operator names which.
class LEDTest : public Test {
 public:
  LEDTest() : LEDTest("", nullptr) {}
  LEDTest(const std::string& name, Device* device);
  LEDTest(const LEDTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "LEDTest"; }
  Persistent* Clone() const override { return new LEDTest(*this); }
  bool LocksDevice() const override { return true; }
  // It lights every installed drive's LED for its question and switches them off after: held as the
  // controller's slot LED tests are, so another job's run cannot switch them under this question.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;
};

// Fails on the first alarm the chassis alarm page reports.
class AlarmPageTest : public Test {
 public:
  AlarmPageTest() : AlarmPageTest("", nullptr) {}
  AlarmPageTest(const std::string& name, Device* device);
  AlarmPageTest(const AlarmPageTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AlarmPageTest"; }
  Persistent* Clone() const override { return new AlarmPageTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

// Asks for the chassis serial number, checks its length and assembly code, then writes and verifies it
// or only verifies it; without prompting it checks the assembly code of the number stored.
class ChassisSerialNumberTest : public Test {
 public:
  ChassisSerialNumberTest() : ChassisSerialNumberTest("", nullptr) {}
  ChassisSerialNumberTest(const std::string& name, Device* device);
  ChassisSerialNumberTest(const ChassisSerialNumberTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ChassisSerialNumberTest"; }
  Persistent* Clone() const override { return new ChassisSerialNumberTest(*this); }
  bool LocksDevice() const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
