// The machine's keyboards as its `input` section describes them: the WMI Win32_Keyboard objects, the
// system's keyboard repeat settings that SystemParametersInfoA reports, and one keyboard class device
// per keyboard ("\\.\KeyboardClass0" on) that answers the indicator requests. The lock LEDs are
// machine state (`keyboard-leds`), so every process sees the same lights.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct KeyboardDescription {
  std::string deviceId, description, caption, manufacturer, name, status;
  // The indicator bits lit before anything sets them (1 scroll, 2 num, 4 caps lock).
  std::uint32_t leds = 0;
};

// A Win32_PointingDevice object.
struct PointingDeviceDescription {
  std::string deviceId, description, caption, manufacturer, name, status, hardwareType, infSection;
  std::uint32_t sampleRate = 0, resolution = 0, pointingType = 2, handedness = 2, buttons = 2;
  // 4 PS/2, 162 USB.
  std::uint32_t deviceInterface = 4;
};

struct InputDescription {
  std::vector<KeyboardDescription> keyboards;
  std::vector<PointingDeviceDescription> pointingDevices;
  // The repeat speed (0-31) and delay (0-3) settings; a setting the system cannot read fails its query.
  std::uint32_t speed = 31, delay = 1;
  bool speedReadable = true, delayReadable = true;
  // This host's own devices: their indicators are never set.
  bool host = false;
  // The keyboard and pointing-device values of the description that do not read, each naming the
  // device and what it is taken as instead.
  std::vector<std::string> keyboardDescriptionErrors, pointingDescriptionErrors;
};

// This host's keyboards (the input core's devices with a keyboard handler and letter keys) and pointing
// devices (those with a mouse handler) from <proc>/bus/input/devices; its repeat settings unreadable.
// Nothing found when the list cannot be read.
InputDescription readHostInput(const std::string& proc);

// Installs the description (from above the platform layer) and its Win32_Keyboard and
// Win32_PointingDevice objects; null for none.
void setMachineInput(std::shared_ptr<const InputDescription> description);
// The description installed; null for none.
std::shared_ptr<const InputDescription> machineInputDescription();

inline constexpr std::uint32_t SPI_GETKEYBOARDSPEED = 0x000A;
inline constexpr std::uint32_t SPI_GETKEYBOARDDELAY = 0x0016;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;

// The two keyboard queries write a 32-bit value to `value`; 0 and the error of lastInputError for an
// action this system has not or a setting it cannot read.
int systemParametersInfoA(std::uint32_t action, std::uint32_t parameter, void* value, std::uint32_t winIni);
std::uint32_t lastInputError();

// The class device of the keyboard of that index.
std::string keyboardClassDeviceName(unsigned index);

// The indicator requests: the 4-byte block of a 16-bit unit identifier and 16-bit indicator flags.
inline constexpr std::uint32_t IOCTL_KEYBOARD_QUERY_INDICATORS = 0x000B0040;
inline constexpr std::uint32_t IOCTL_KEYBOARD_SET_INDICATORS = 0x000B0008;

namespace sim {

// What a keyboard's indicators show now, how often they were set and when last (scaled milliseconds).
struct KeyboardLeds {
  std::uint32_t bits = 0;
  std::uint64_t changes = 0;
  std::uint64_t lastChangeMs = 0;
};
KeyboardLeds keyboardLeds(unsigned index);

}  // namespace sim

}  // namespace platform
