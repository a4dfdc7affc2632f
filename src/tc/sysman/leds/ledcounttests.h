// Two operator-assisted LED tests whose bodies were never written: each try reports "Not Implemented" and
// fails. No device offers them; they stay registered so a saved state that holds one restores.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

template <class Self>
class NotImplementedLedTest : public SysManTest<Self, Test> {
 public:
  static constexpr bool locksDevice = true;

  NotImplementedLedTest() { setFlags(); }
  NotImplementedLedTest(const std::string& name, Device* device) : SysManTest<Self, Test>(name, device) { setFlags(); }
  NotImplementedLedTest(const NotImplementedLedTest& other) = default;

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  // Writes the warning and fails the try.
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags() {
    this->interactive = this->complete = this->singleThread = this->fieldTest = true;
    this->requiresMedia = this->requiresEquipment = this->requiresWindow = this->quick = this->localOnly = false;
  }
};

class CountTest : public NotImplementedLedTest<CountTest> {
 public:
  static constexpr const char* className = "CountTest";
  CountTest() = default;
  explicit CountTest(Device* device);
  CountTest(const CountTest& other) = default;
};

class RandomTest : public NotImplementedLedTest<RandomTest> {
 public:
  static constexpr const char* className = "RandomTest";
  RandomTest() = default;
  explicit RandomTest(Device* device);
  RandomTest(const RandomTest& other) = default;
};
