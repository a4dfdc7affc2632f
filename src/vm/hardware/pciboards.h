// PCI device names and per-board properties from the shipped board tables (allboards.xml and
// pciboards.xml, keyed by PCI ids) and vendor names from pcivendors.txt; names fall back to the
// hardware-summary library's PCI summary while the kernel driver is absent.
//
// The tables' first place, "/korvane/utils/", is a directory of this installation (never the host's): the
// OSTRELUTILSDIR setting, else utils/ beside the program; the second is the current directory.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

// A growable array of pointers with a guard word; errors are thrown as C strings.
class PtrArray {
 public:
  static constexpr std::uint32_t guardValue = 0x50747241;  // "ArtP"
  PtrArray();
  ~PtrArray();
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;
  void add(void* item);
  void** at(std::uint32_t index);
  std::uint32_t count() const;
  std::uint32_t capacity() const { return capacity_; }

 private:
  void grow();
  std::uint32_t guard_;
  std::uint32_t capacity_ = 0;
  std::uint32_t count_ = 0;
  void** items_ = nullptr;
};

enum class BoardTable { AllBoards, PciBoards };

// Each call reloads the table from disk and gives the caller its own copy.
XmlObject LoadAllBoardsXml();
XmlObject LoadPciBoardsXml();
void LoadPciVendors();

bool getPCIBoardField(const std::string& field, std::string& value, std::uint16_t vendor, std::uint16_t device,
                      std::uint16_t subsystemVendor, std::uint16_t subsystem, BoardTable table);
bool dvmGetPCIBoardField(const std::string& field, std::string& value, std::uint16_t vendor, std::uint16_t device,
                         std::uint16_t subsystemVendor, std::uint16_t subsystem);
bool getPCINameBySubsystem(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                           std::uint16_t subsystem, std::string& name, BoardTable table);
bool getPCINameByVendorDevice(std::uint16_t vendor, std::uint16_t device, std::string& name, BoardTable table);
bool dvmGetPCIDeviceName(std::string& name, std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                         std::uint16_t subsystem);
bool dvmGetPCIVendorName(std::uint16_t vendor, std::string& name);
// Hardware errors, format errors, predictive failure.
bool dvmGetBoardErrorSupport(std::uint32_t boardId, std::uint8_t support[3]);
bool dvmGetDeviceErrorSupport(std::uint32_t boardId, std::uint8_t support[3]);
bool dvmGetBoardName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                     std::uint16_t subsystem, std::string& name);

namespace vm::detail {
// Empties the vendor table, so the next lookup reads pcivendors.txt again.
void resetPciVendorsForTests();
}  // namespace vm::detail
