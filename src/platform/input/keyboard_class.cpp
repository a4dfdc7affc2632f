#include "platform/input/keyboard_class.h"

#include <cstring>
#include <mutex>

#include "platform/windows/wmi.h"

namespace platform {

namespace {

std::mutex inputMutex;
std::shared_ptr<const InputDescription> machineInput;
thread_local std::uint32_t lastError = 0;

std::shared_ptr<const InputDescription> currentInput() {
  std::lock_guard<std::mutex> lock(inputMutex);
  return machineInput;
}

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

}  // namespace

void setMachineInput(std::shared_ptr<const InputDescription> description) {
  {
    std::lock_guard<std::mutex> lock(inputMutex);
    machineInput = std::move(description);
  }
  setWmiClassProvider("root\\cimv2", "Win32_Keyboard", keyboardObjects, WmiProviderPlace::UnlessDescribed);
}

int systemParametersInfoA(std::uint32_t action, std::uint32_t, void* value, std::uint32_t) {
  const auto input = currentInput();
  if (action != SPI_GETKEYBOARDSPEED && action != SPI_GETKEYBOARDDELAY) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const bool speed = action == SPI_GETKEYBOARDSPEED;
  if (!input || !value || !(speed ? input->speedReadable : input->delayReadable)) {
    lastError = value ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
    return 0;
  }
  const std::uint32_t setting = speed ? input->speed : input->delay;
  std::memcpy(value, &setting, sizeof setting);
  return 1;
}

std::uint32_t lastInputError() { return lastError; }

}  // namespace platform
