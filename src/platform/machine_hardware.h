// What the simulated buses of the machine hold: I/O ports, physical memory and PCI configuration space.
// The description is read above the platform layer (vm/machine.h), which installs a provider here; the
// simulated devices ask it and give a neutral answer for anything it does not know (all-ones for ports
// and absent PCI functions, zeros for memory).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class MachineHardware {
 public:
  virtual ~MachineHardware() = default;
  // The value of a port read of 1, 2 or 4 bytes; false when the machine does not describe the port.
  virtual bool readPort(std::uint32_t port, std::uint32_t size, std::uint32_t& value) const = 0;
  // Copies the described bytes of `length` bytes from the physical address into `bytes`, leaving the
  // others untouched; false when none of them is described.
  virtual bool readPhysical(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) const = 0;
  // The 256 bytes of a function's configuration space; false when there is no such function.
  virtual bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                             std::uint8_t space[256]) const = 0;
};

// Installs the provider (null removes it). Thread-safe.
void setMachineHardware(std::shared_ptr<const MachineHardware> hardware);
std::shared_ptr<const MachineHardware> machineHardware();

}  // namespace platform
