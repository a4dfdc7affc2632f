// The system fans driven to a fixed speed through the hardware monitor's PWM outputs, with the PWM
// configuration captured at identification (or from fanpwmconfig.xml) so that normal speed restores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

// The present slots among the health driver's (0 without it).
int CountInstalledFans();

class FanSpeedDevice : public SysManDevice<FanSpeedDevice, Device> {
 public:
  static constexpr const char* className = "FanSpeedDevice";
  static constexpr const char* deviceClass = "fanSpeed";
  static constexpr std::uint8_t highSpeed = 2, normalSpeed = 1;

  FanSpeedDevice() = default;
  explicit FanSpeedDevice(const std::string& name) : SysManDevice(name, true) {}
  FanSpeedDevice(const FanSpeedDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  // 2 high, anything else normal; the start bit and the configuration mode are restored on every way out.
  virtual bool SetFanSpeed(std::uint8_t speed);
  bool ReadPwmConfigurations();
  // fanpwmconfig.xml, under the rule of files named from outside; a file that is there but unusable, or
  // a value that is no hexadecimal byte, leaves the configuration as it was and the reason in
  // GetPwmConfigError (the file, the element and the value), which fails the speed test before it writes.
  bool LoadPwmConfigurations();
  const std::string& GetPwmConfigError() const { return pwmConfigError; }
  bool SavePwmConfigurations();
  // Fans 0 to 7; throws std::runtime_error for any other.
  std::uint16_t ReadFanTach(int fan);
  void LogFanTachs();
  const std::array<std::uint8_t, 3>& GetPwmConfig() const { return pwmConfig; }

 private:
  std::uint16_t hwmBase = 0;
  std::array<std::uint8_t, 3> pwmConfig{};
  std::string pwmConfigError;
};

class FanSpeedTest : public SysManTest<FanSpeedTest, Test> {
 public:
  static constexpr const char* className = "FanSpeedTest";
  static constexpr bool locksDevice = true;

  FanSpeedTest() = default;
  explicit FanSpeedTest(Device* device) : SysManTest("FanSpeedTest", device) {}
  FanSpeedTest(const FanSpeedTest& other) : SysManTest(other) {}
  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // Held across jobs: a second run beside it took the first one's stopped start register for the
  // monitor's own and wrote it back, leaving the monitor stopped.
  bool ChangesDevice(const XmlObject&) const override { return true; }

 private:
  EnumerationParameter fanspeed;
};

// Every fan output in use locked at "fanspeed" (never above its own ceiling), a wait of "fandelay" ms,
// and the outputs read again; through the processor's APML records where it has them. Never fails.
class FanPwmTest : public SysManTest<FanPwmTest, Test> {
 public:
  static constexpr const char* className = "FanPwmTest";
  static constexpr bool locksDevice = true;

  FanPwmTest() = default;
  explicit FanPwmTest(Device* device) : SysManTest("FanPWMTest", device) {}
  FanPwmTest(const FanPwmTest& other) : SysManTest(other) {}
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
};
