// The health driver's device, answered from the simulated machine: port input and output on the same
// port map as the kernel driver's (platform/machine_hardware.h; all-ones where the machine says nothing)
// and the physical slot of a PCI function, and its IPMI request passed to the management controller
// (sim/bmc.cpp). The device exists only when the machine has a health driver.
// Requests of other codes belong to the health layer's own requests and are answered "not supported".
#include <cstring>

#include "platform/bmc_layout.h"
#include "platform/health_driver_layout.h"
#include "platform/machine_hardware.h"
#include "platform/sim/sim_devices.h"

namespace platform::sim {
namespace {

class HealthDevice : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (returned) *returned = 0;
    if ((!in && inSize) || (!out && outSize)) return deviceErrorInvalidParameter;
    auto hardware = machineHardware();
    if (hardware)
      if (int refused = hardware->refusedRequest("KvnHlth", code)) return refused;
    switch (code) {
      case healthdriver::ioctlPortRead:
      case healthdriver::ioctlPortWrite: return port(hardware.get(), code, in, inSize, out, outSize, returned);
      case healthdriver::ioctlPciSlot: return slot(hardware.get(), in, inSize, out, outSize, returned);
      case bmc::healthDriverIpmiCode: return healthDriverIpmiRequest(in, inSize, out, outSize, returned);
      default: return deviceErrorNotSupported;
    }
  }

 private:
  static int port(const MachineHardware* hardware, std::uint32_t code, const void* in, std::uint32_t inSize,
                  void* out, std::uint32_t outSize, std::uint32_t* returned) {
    healthdriver::PortRequest r;
    if (inSize < sizeof r || outSize < sizeof r) return deviceErrorInvalidParameter;
    std::memcpy(&r, in, sizeof r);
    if ((r.size != 1 && r.size != 2 && r.size != 4) || r.port > 0xFFFF) return deviceErrorInvalidParameter;
    if (code == healthdriver::ioctlPortRead) {
      std::uint32_t value = 0;
      if (!hardware || !hardware->readPort(r.port, r.size, value)) value = 0xFFFFFFFFu;
      if (r.size < 4) value &= (1u << (8 * r.size)) - 1;
      r.value = value;
    }
    std::memcpy(out, &r, sizeof r);
    if (returned) *returned = sizeof r;
    return 0;
  }

  static int slot(const MachineHardware* hardware, const void* in, std::uint32_t inSize, void* out,
                  std::uint32_t outSize, std::uint32_t* returned) {
    healthdriver::PciSlotRequest r;
    if (inSize < sizeof r || outSize < sizeof r) return deviceErrorInvalidParameter;
    std::memcpy(&r, in, sizeof r);
    r.slot = healthdriver::noSlot;
    if (hardware) {
      std::uint8_t device = r.deviceFunction >> 3, function = r.deviceFunction & 7;
      for (const PciFunctionInfo& f : hardware->pciFunctions())
        if (f.bus == r.bus && f.device == device && f.function == function && f.slot != 0) r.slot = f.slot;
    }
    std::memcpy(out, &r, sizeof r);
    if (returned) *returned = sizeof r;
    return 0;
  }
};

}  // namespace

std::unique_ptr<Device> openHealthDriver(int& error) {
  auto hardware = machineHardware();
  if (!hardware || !hardware->healthDriverPresent()) {
    error = deviceErrorFileNotFound;
    return nullptr;
  }
  error = 0;
  return std::make_unique<HealthDevice>();
}

}  // namespace platform::sim
