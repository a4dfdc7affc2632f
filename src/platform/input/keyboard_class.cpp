/*
 * Holds the one input description installed for the process and answers from it in three ways:
 * keyboard class devices, WMI objects and the keyboard repeat queries. setMachineInput swaps the
 * description under a mutex and registers the devices and WMI providers; the readers take a shared
 * pointer to it through currentInput. The lights are kept apart from the description, in a keyed
 * state item: a keyboard shows its described lights until a set request stores a value, and the
 * stored value counts from then on.
 */
#include "platform/input/keyboard_class.h"

#include <cstring>
#include <mutex>

#include "platform/machine/device.h"
#include "platform/machine/keyed_state.h"
#include "platform/os/clock.h"
#include "platform/windows/wmi.h"

namespace platform {

namespace {

std::mutex inputMutex;
std::shared_ptr<const InputDescription> machineInput;
// One error per thread, so a failed query in one thread doesn't change what another reads. A
// successful query leaves it as it was.
thread_local std::uint32_t lastError = 0;

// Returns a shared pointer copied under the lock: the caller's description stays alive and
// unchanged even if setMachineInput replaces it meanwhile.
std::shared_ptr<const InputDescription> currentInput() {
  std::lock_guard<std::mutex> lock(inputMutex);
  return machineInput;
}

sim::KeyedStateItem& ledState() {
  static sim::KeyedStateItem item("keyboard-leds");
  return item;
}

std::string ledKey(unsigned index) { return "KeyboardClass" + std::to_string(index); }

// The described lights cut to the three lock bits; 0 when no description is installed or the index
// is past its keyboards.
std::uint32_t initialLeds(unsigned index) {
  const auto input = currentInput();
  return input && index < input->keyboards.size() ? input->keyboards[index].leds & 7u : 0;
}

// The keyboard class device: the indicator queries and settings, nothing else.
class KeyboardClassDevice : public Device {
 public:
  explicit KeyboardClassDevice(unsigned index) : index_(index) {}
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    // Cleared first, so every failing path reports 0 bytes returned.
    if (returned) *returned = 0;
    if (code == IOCTL_KEYBOARD_QUERY_INDICATORS) {
      if (!out || outSize < 4) return deviceErrorInsufficientBuffer;
      const std::uint16_t block[2] = {static_cast<std::uint16_t>(index_),
                                      static_cast<std::uint16_t>(sim::keyboardLeds(index_).bits)};
      std::memcpy(out, block, sizeof block);
      if (returned) *returned = sizeof block;
      return 0;
    }
    if (code == IOCTL_KEYBOARD_SET_INDICATORS) {
      if (!in || inSize < 4) return deviceErrorInvalidParameter;
      // A host's own keyboard keeps its lights.
      const auto input = currentInput();
      if (input && input->host) return deviceErrorAccessDenied;
      std::uint16_t block[2];
      // Only the flags in block[1] are used. The unit in block[0] is ignored: the device's own
      // index decides which keyboard changes.
      std::memcpy(block, in, sizeof block);
      const auto now = sim::keyboardLeds(index_);
      const std::string key = ledKey(index_);
      // The lights, the count and the time go in one write. Only the low three bits are stored, so
      // flags of 0xFFFA give 0xFFFA & 7 = 2.
      if (!ledState().write({{key, std::to_string(block[1] & 7u)},
                             {key + ".changes", std::to_string(now.changes + 1)},
                             {key + ".ms", std::to_string(scaledCountMs())}},
                            false))
        return deviceErrorAccessDenied;
      return 0;
    }
    return deviceErrorInvalidFunction;
  }

 private:
  unsigned index_;
};

// How many class device names the last setMachineInput left registered; read and changed under
// inputMutex.
unsigned registeredKeyboards = 0;

// Called by the WMI layer as a provider, it builds the objects from the description installed at
// that moment, and gives none when there is none.
std::vector<WmiObject> keyboardObjects() {
  std::vector<WmiObject> objects;
  const auto input = currentInput();
  if (!input) return objects;
  for (const auto& k : input->keyboards) {
    WmiObject o;
    o.className = "Win32_Keyboard";
    o.properties = {{"DeviceID", wmiString(k.deviceId)},       {"Description", wmiString(k.description)},
                    {"Caption", wmiString(k.caption)},         {"Manufacturer", wmiString(k.manufacturer)},
                    {"Name", wmiString(k.name)},               {"Status", wmiString(k.status)}};
    objects.push_back(std::move(o));
  }
  return objects;
}

std::vector<WmiObject> pointingObjects() {
  std::vector<WmiObject> objects;
  const auto input = currentInput();
  if (!input) return objects;
  for (const auto& p : input->pointingDevices) {
    WmiObject o;
    o.className = "Win32_PointingDevice";
    o.properties = {{"DeviceID", wmiString(p.deviceId)},
                    {"Description", wmiString(p.description)},
                    {"Caption", wmiString(p.caption)},
                    {"Manufacturer", wmiString(p.manufacturer)},
                    {"InfSection", wmiString(p.infSection)},
                    {"Name", wmiString(p.name)},
                    {"Status", wmiString(p.status)},
                    {"SystemName", wmiString(wmiServerName())},
                    {"HardwareType", wmiString(p.hardwareType)},
                    {"SampleRate", wmiInteger(WmiType::UInt32, p.sampleRate)},
                    {"Resolution", wmiInteger(WmiType::UInt32, p.resolution)},
                    {"PointingType", wmiInteger(WmiType::UInt16, p.pointingType)},
                    {"Handedness", wmiInteger(WmiType::UInt16, p.handedness)},
                    {"NumberOfButtons", wmiInteger(WmiType::UInt8, p.buttons)},
                    {"DeviceInterface", wmiInteger(WmiType::UInt16, p.deviceInterface)}};
    objects.push_back(std::move(o));
  }
  return objects;
}

}  // namespace

std::string keyboardClassDeviceName(unsigned index) { return "\\\\.\\KeyboardClass" + std::to_string(index); }

sim::KeyboardLeds sim::keyboardLeds(unsigned index) {
  const std::string key = ledKey(index);
  KeyboardLeds leds;
  const std::string bits = ledState().value(key);
  // An empty text means no light was ever set, so the described ones apply. A stored "0" is not
  // empty, so lights that were switched off stay off and don't fall back to the description.
  leds.bits = bits.empty() ? initialLeds(index) : static_cast<std::uint32_t>(ledState().number(key));
  leds.changes = ledState().number(key + ".changes");
  leds.lastChangeMs = ledState().number(key + ".ms");
  return leds;
}

std::shared_ptr<const InputDescription> machineInputDescription() { return currentInput(); }

void setMachineInput(std::shared_ptr<const InputDescription> description) {
  // Counted before the description is moved from below, after which the pointer is null.
  const unsigned keyboards = description ? static_cast<unsigned>(description->keyboards.size()) : 0;
  {
    std::lock_guard<std::mutex> lock(inputMutex);
    machineInput = std::move(description);
    // Withdraws the names the new description no longer has: going from 3 keyboards to 1 clears
    // indexes 1 and 2.
    for (unsigned i = keyboards; i < registeredKeyboards; ++i) registerDevice(keyboardClassDeviceName(i), nullptr);
    registeredKeyboards = keyboards;
  }
  // Runs after the description is in place, so a device opened through these names finds its
  // keyboard. Each factory captures its own copy of the index.
  for (unsigned i = 0; i < keyboards; ++i)
    registerDevice(keyboardClassDeviceName(i),
                   [i](int&) -> std::unique_ptr<Device> { return std::make_unique<KeyboardClassDevice>(i); });
  setWmiClassProvider("root\\cimv2", "Win32_Keyboard", keyboardObjects, WmiProviderPlace::UnlessDescribed);
  setWmiClassProvider("root\\cimv2", "Win32_PointingDevice", pointingObjects, WmiProviderPlace::UnlessDescribed);
}

int systemParametersInfoA(std::uint32_t action, std::uint32_t, void* value, std::uint32_t) {
  const auto input = currentInput();
  if (action != SPI_GETKEYBOARDSPEED && action != SPI_GETKEYBOARDDELAY) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const bool speed = action == SPI_GETKEYBOARDSPEED;
  if (!input || !value || !(speed ? input->speedReadable : input->delayReadable)) {
    // A null `value` is an invalid parameter, even when there is also no description; otherwise
    // the setting is missing or unreadable.
    lastError = value ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
    return 0;
  }
  const std::uint32_t setting = speed ? input->speed : input->delay;
  std::memcpy(value, &setting, sizeof setting);
  return 1;
}

std::uint32_t lastInputError() { return lastError; }

}  // namespace platform
