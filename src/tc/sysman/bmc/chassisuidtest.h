// The operator's check of the chassis unit-identification lights, switched by Chassis Identify: from
// firmware 3.0 on the operator tells twice whether the light blinks or is off, below it counts a
// random number of blinks. The system configuration's IPMI apparatus says which lights there are
// (`rearUID`, `frontUID`), which only words the questions.
#pragma once

#include <string>

#include "tc/sysman/bmc/bmcdevice.h"

class ChassisUidTest : public SysManTest<ChassisUidTest, BmcTest> {
 public:
  static constexpr const char* className = "ChassisUidTest";
  static constexpr bool locksDevice = false;

  ChassisUidTest() { setFlags(); }
  explicit ChassisUidTest(BmcDevice* device);
  ChassisUidTest(const ChassisUidTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  // It switches the UID light on and off under the operator's questions: held against another job's
  // UID test, which would switch it under these questions or take this one's light for its own.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  virtual bool AskUidState();
  virtual bool CountUidBlinks();
  virtual void ReadUidLocations();
  // 0 for 0; any other index leaves no further tries and is the ZunError "Cancel".
  virtual int CheckCanceled(int index);

  // "rear and front", "rear", "front" or empty, translated.
  std::string LocationWord() const;

 private:
  void setFlags();

  bool rearLight = true;
  bool frontLight = true;
  BmcDevice* controller = nullptr;
};
