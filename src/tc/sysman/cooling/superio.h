// The board's Super I/O through ports 2Eh/2Fh and its hardware monitor's index/data pair: what the fan
// speed device and the hardware-monitor over-temperature chip share.
#pragma once

#include <cstdint>

namespace superio {

void EnterConfigMode();
void ExitConfigMode();
// The hardware monitor's base port (logical device 8, registers 60h and 61h); in configuration mode.
std::uint16_t ReadHwmBaseAddress();
std::uint8_t ReadHwmRegister(std::uint16_t base, std::uint8_t index);
void WriteHwmRegister(std::uint16_t base, std::uint8_t index, std::uint8_t value);

// Configuration mode for its lifetime: left on every way out.
class ConfigMode {
 public:
  ConfigMode() { EnterConfigMode(); }
  ~ConfigMode() { ExitConfigMode(); }
  ConfigMode(const ConfigMode&) = delete;
  ConfigMode& operator=(const ConfigMode&) = delete;
};

// The monitor register's value, written back when this goes.
class RegisterRestore {
 public:
  RegisterRestore(std::uint16_t base, std::uint8_t index, std::uint8_t value) : base_(base), index_(index), value_(value) {}
  ~RegisterRestore() { WriteHwmRegister(base_, index_, value_); }
  RegisterRestore(const RegisterRestore&) = delete;
  RegisterRestore& operator=(const RegisterRestore&) = delete;

 private:
  std::uint16_t base_;
  std::uint8_t index_, value_;
};

}  // namespace superio
