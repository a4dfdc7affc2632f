// The server's firmware interfaces as one device: its three tests compare the SMBIOS tables, the ACPI
// tables as the operating system shows them and the ACPI description of the IPMI controller with the
// expectations of complianceconfig.xml. The device reads physical memory itself, through windows of the
// operating system's physical-memory section that "ntdll.dll" maps read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/firmware/firmware_layout.h"
#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ComplianceDevice : public SysManDevice<ComplianceDevice, Device> {
 public:
  static constexpr const char* className = "ComplianceDevice";
  static constexpr const char* deviceClass = "Compliance";

  ComplianceDevice() = default;
  explicit ComplianceDevice(const std::string& name) : SysManDevice(name, true) {}
  // The copy has the device part only.
  ComplianceDevice(const ComplianceDevice& other) : SysManDevice(other) {}

  void DoID(XmlObject& element, bool catalogOnly) override;

  // Resolves the five section functions; true when all are there.
  bool InitPhysicalMemory();
  // Copies physical memory through one mapped view; InitPhysicalMemory must have succeeded.
  bool ReadPhysicalMemory(std::uint32_t address, std::uint32_t length, void* destination);
  static std::uint8_t ComputeChecksum(const std::uint8_t* bytes, std::uint16_t count);
  static bool IsChecksumInvalid(const std::uint8_t* bytes, std::size_t length);
  // The first entry point of version 2.1 or later in F0000h-FFFFFh, and its structure table.
  bool ReadSmbiosTable();
  // The RSDP in the two BIOS areas and its checksum; the report goes to ipmi.log.
  bool FindRsdp();
  bool ScanForRsdp(std::uint32_t start, std::uint32_t end);
  // The SPMI table among the RSDT's tables of the RSDP this run found.
  bool FindSpmiTable();

  std::uint8_t smbiosEntryPoint[32] = {};
  std::vector<std::uint8_t> smbiosTable;
  ntdll::InitCountedTextFunction initCountedText = nullptr;
  ntdll::UnmapViewOfSectionFunction unmapViewOfSection = nullptr;
  ntdll::OpenSectionFunction openSection = nullptr;
  ntdll::StatusToErrorFunction statusToError = nullptr;
  ntdll::MapViewOfSectionFunction mapViewOfSection = nullptr;
  void* section = nullptr;
  std::uint8_t rsdp[acpi::rsdpLength] = {};
  std::int32_t passed = 0;
  std::int32_t total = 0;

 private:
  void* OpenPhysicalMemory();
  bool MapPhysicalMemory(void* sectionHandle, std::uint64_t& offset, std::size_t& viewSize, void*& base);
  void UnmapPhysicalMemory(void* base);
  void ClosePhysicalMemory(void* sectionHandle);

  // Whether FindRsdp of this run found the RSDP: only then is there an RSDT to walk.
  bool rsdpFound_ = false;
  // The first area scan of a run starts ipmi.log afresh, the second one adds to it.
  bool freshLog_ = true;
};

// complianceconfig.xml (written again as the scrambled complianceconfig.dat in the write directory),
// else complianceconfig.dat; empty when neither is there. One that is there but unusable or damaged is
// thrown as such (files named from outside).
XmlObject LoadComplianceConfig();
// A log or file of the compliance tests by its name: in the write directory, never beside the programs.
std::string ComplianceFilePath(const std::string& name);
// Appends the text to a log of the compliance tests (acpi.log, ipmi.log, by name).
void AppendComplianceLog(const std::string& name, const std::string& text);
