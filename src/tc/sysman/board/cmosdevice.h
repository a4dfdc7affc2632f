// The clock's CMOS RAM as a device: a battery test on status register D and a random-pattern test on the
// unprotected bytes 0Eh-7Fh that puts the earlier contents back.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class CMOSDevice : public SysManDevice<CMOSDevice, Device> {
 public:
  static constexpr const char* className = "CMOSDevice";
  static constexpr const char* deviceClass = "CMOS";

  CMOSDevice() = default;
  explicit CMOSDevice(const std::string& name) : SysManDevice(name, true) {}
  CMOSDevice(const CMOSDevice& other) = default;

  // Captions and the two tests; no hardware is touched.
  void DoID(XmlObject& element, bool catalogOnly) override;
};

class CMOSBatteryTest : public SysManTest<CMOSBatteryTest, Test> {
 public:
  static constexpr const char* className = "CMOSBatteryTest";
  static constexpr bool locksDevice = false;

  CMOSBatteryTest() { setFlags(); }
  explicit CMOSBatteryTest(Device* device);
  CMOSBatteryTest(const CMOSBatteryTest& other) = default;

  // Bit 7 of register D set: the battery holds; else the ZunError "CMOS Battery Test".
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class CMOSRandomPatternTest : public SysManTest<CMOSRandomPatternTest, Test> {
 public:
  static constexpr const char* className = "CMOSRandomPatternTest";
  static constexpr bool locksDevice = true;

  CMOSRandomPatternTest() { setFlags(); }
  explicit CMOSRandomPatternTest(Device* device);
  CMOSRandomPatternTest(const CMOSRandomPatternTest& other) = default;

  // Saved, random, read back, restored; any mismatch is the ZunError "CMOS RAM rd/wr/cmp test".
  bool DoRun(XmlObject& command) override;
  // The RAM holds the pattern between the write and the restore: a second run meanwhile would save,
  // compare and restore the first one's pattern.
  bool ChangesDevice(const XmlObject&) const override { return true; }

 private:
  void setFlags();
};
