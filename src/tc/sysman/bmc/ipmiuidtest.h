// The operator's check of the UID light through the controller's OEM LED command: the operator says
// whether it is on, the controller's status must agree, the light is switched the other way and the
// operator asked again. It leaves the light in the state it set.
#pragma once

#include "tc/sysman/bmc/ipmidevice.h"

class IpmiUidTest : public SysManTest<IpmiUidTest, IpmiTest> {
 public:
  static constexpr const char* className = "IpmiUidTest";
  static constexpr bool locksDevice = false;

  IpmiUidTest() { setFlags(); }
  // Kind 1 is the UID light; another kind leaves caption and description empty, and its tries fail.
  IpmiUidTest(IpmiDevice* device, int kind);
  IpmiUidTest(const IpmiUidTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  // The operator's answers hold only while nobody else switches the light: held against another job's
  // UID test.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  virtual bool RunUidProcedure();
  // True when the controller completed the status request and reports the light on.
  virtual bool GetUidStatus();
  // True when the controller completed the switch and then reports the state asked for.
  virtual bool SetUidState(bool on);

 private:
  void setFlags();
};
