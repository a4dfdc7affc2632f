// The PCI ID database this host ships for lspci (pci.ids, Debian's pci.ids package), read-only: the
// names of vendors and devices by their ids, and the name lspci gives a function from them. Read once
// per file and kept; a missing or damaged file names nothing.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* defaultPciIdsPath = "/usr/share/misc/pci.ids";

struct PciIdsNames {
  std::string vendor;  // empty when the database does not know the vendor
  std::string device;  // empty when it does not know the device
};
PciIdsNames pciIdsNames(const std::string& path, std::uint16_t vendor, std::uint16_t device);

// As lspci -mm prints a function's vendor and device, joined by a blank: "Red Hat, Inc. Virtio 1.0 block
// device", "Intel Corporation Device 0d57" for a device it does not know, "Vendor 1d0f Device 8061" for
// neither; empty when the database cannot be read.
std::string pciIdsFunctionName(const std::string& path, std::uint16_t vendor, std::uint16_t device);

}  // namespace platform
