// The hardware resources this host's operating system has assigned, read-only, as a device manager
// lists them: each PCI function's memory and I/O ranges (sysfs bus/pci/devices/*/resource, its BARs) and
// interrupt line (irq), and the legacy devices that proc's ioports, dma and interrupts name (a serial
// port's interrupt, named by its tty, joins the port's I/O range through sysfs class/tty/<name>/port).
// Nothing here throws; a file that cannot be read adds nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class DeviceResourceKind : std::uint32_t { Irq = 1, Dma = 2, Io = 3, Memory = 4 };

struct DeviceResource {
  DeviceResourceKind kind = DeviceResourceKind::Irq;
  // Interrupts and DMA channels: the number in start.
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

struct DeviceResourceSet {
  std::string name;
  // Memory first, then I/O ranges, DMA channels and interrupts.
  std::vector<DeviceResource> resources;
};

// The PCI functions in address order, named as lspci names them from the PCI ID database at `pciIds`
// with their address ("Intel Corporation 82801IR/IO/IH SATA Controller (0000:00:1f.2)"), or
// "PCI device 0000:00:1f.2 (8086:2922)" without the database; then the legacy devices by the names the
// proc files give, a name once. Ranges that the kernel hides (all zero, as an unprivileged reader sees
// them) are left out.
std::vector<DeviceResourceSet> hostDeviceResources(const std::string& sysfs, const std::string& proc,
                                                   const std::string& pciIds = "");

// One PCI function's ranges and interrupt as the kernel assigned them, from its sysfs directory
// ("<sysfs>/bus/pci/devices/0000:00:14.0"): memory, then I/O, then the interrupt, as above.
std::vector<DeviceResource> hostPciFunctionResources(const std::string& functionDir);

}  // namespace platform
