#include "platform/machine_hardware.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& providerMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const MachineHardware>& provider() {
  static std::shared_ptr<const MachineHardware> p;
  return p;
}

}  // namespace

void setMachineHardware(std::shared_ptr<const MachineHardware> hardware) {
  std::lock_guard<std::mutex> guard(providerMutex());
  provider() = std::move(hardware);
}

std::shared_ptr<const MachineHardware> machineHardware() {
  std::lock_guard<std::mutex> guard(providerMutex());
  return provider();
}

}  // namespace platform
