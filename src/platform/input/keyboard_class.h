// The machine's keyboards as its `input` section describes them: the WMI Win32_Keyboard objects and the
// system's keyboard repeat settings that SystemParametersInfoA reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct KeyboardDescription {
  std::string deviceId, description, caption, manufacturer, name, status;
};

struct InputDescription {
  std::vector<KeyboardDescription> keyboards;
  // The repeat speed (0-31) and delay (0-3) settings; a setting the system cannot read fails its query.
  std::uint32_t speed = 31, delay = 1;
  bool speedReadable = true, delayReadable = true;
};

// Installs the description (from above the platform layer) and its Win32_Keyboard objects; null for none.
void setMachineInput(std::shared_ptr<const InputDescription> description);

inline constexpr std::uint32_t SPI_GETKEYBOARDSPEED = 0x000A;
inline constexpr std::uint32_t SPI_GETKEYBOARDDELAY = 0x0016;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;

// The two keyboard queries write a 32-bit value to `value`; 0 and the error of lastInputError for an
// action this system has not or a setting it cannot read.
int systemParametersInfoA(std::uint32_t action, std::uint32_t parameter, void* value, std::uint32_t winIni);
std::uint32_t lastInputError();

}  // namespace platform
