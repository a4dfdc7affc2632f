// The system board: in the factory it reports its I/O hub's stepping from the EV JXHSRID, and it carries
// the NMI port test (port 61h's bit 7: a memory parity or system error).
#pragma once

#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class MotherBoardDevice : public SysManDevice<MotherBoardDevice, Device> {
 public:
  static constexpr const char* className = "MotherBoardDevice";
  static constexpr const char* deviceClass = "MotherBoard";

  MotherBoardDevice() = default;
  explicit MotherBoardDevice(const std::string& name) : SysManDevice(name, true) {}
  MotherBoardDevice(const MotherBoardDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
};

class NMIPortTest : public SysManTest<NMIPortTest, Test> {
 public:
  static constexpr const char* className = "NMIPortTest";
  static constexpr bool locksDevice = false;

  NMIPortTest() { setFlags(); }
  explicit NMIPortTest(Device* device);
  NMIPortTest(const NMIPortTest& other) = default;

  // Bit 7 of port 61h clear; else the ZunError "NMI memory error".
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
