// The display module (IMD): an LCD panel with push buttons behind four I/O ports. Its one test resets the
// panel, loads the panel's firmware image into it and waits for the operator to push the buttons.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

// The image a download loads, 5,127 bytes from 55h AAh. It is the project's own: the module's real
// firmware is no part of this system.
inline constexpr std::size_t lcdFirmwareImageSize = 5127;
const std::array<std::uint8_t, lcdFirmwareImageSize>& lcdFirmwareImage();

class LCDDevice : public SysManDevice<LCDDevice, Device> {
 public:
  static constexpr const char* className = "LCDDevice";
  static constexpr const char* deviceClass = "LCD";

  // How a wait for the panel ended.
  enum class Outcome { done, refused, notReady, canceled };

  LCDDevice() = default;
  explicit LCDDevice(const std::string& name) : SysManDevice(name, true) {}
  // The panel type is not copied: every constructor gives 2.
  LCDDevice(const LCDDevice& other) : SysManDevice(other) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  // Pulses the reset line of the panel's type; another type touches no port.
  void ResetLcd();
  // done: the panel acknowledged the header and took the image; refused: it answered another byte.
  Outcome DownloadLcd(Test& progress);
  // done: the buttons were pushed within 30 seconds; refused: they were not; canceled: the run was
  // canceled while it waited.
  Outcome WaitForLcdButtons(Test& progress);

  // The status word of port 18A0h once its ready flag is up; false when it stayed down for 1,600 polls.
  bool WaitLcdReady(std::uint16_t& status);
  bool ReadLcdStatus(std::uint8_t& status);
  bool WriteLcdWord(std::uint16_t word);

  std::uint32_t lcdType = 2;
};

class ModuleTest : public SysManTest<ModuleTest, Test> {
 public:
  static constexpr const char* className = "ModuleTest";
  static constexpr bool locksDevice = true;

  ModuleTest() { setFlags(); }
  explicit ModuleTest(Device* device);
  ModuleTest(const ModuleTest& other) = default;

  // It resets the panel and loads it word by word through its ports: a second process's run beside it
  // would reset the panel under this one's download and mix its words into it.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
