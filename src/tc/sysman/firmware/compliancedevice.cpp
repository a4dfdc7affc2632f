#include "tc/sysman/firmware/compliancedevice.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/process/library.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/firmware/compliancetests.h"
#include "vm/hardware/machinehardware.h"

ZUN_REGISTER_PERSISTENT(ComplianceDevice);

namespace {

constexpr const char* ipmiLog = "ipmi.log";
constexpr std::uint32_t biosAreaStart = 0xF0000;
constexpr std::uint32_t biosAreaLength = 0x10000;
// The error a module without the function leaves.
constexpr int procedureNotFound = 127;

void ipmiLine(const std::string& text) { AppendComplianceLog(ipmiLog, text + "\n"); }

[[noreturn]] void failIpmi() {
  AppendComplianceLog(ipmiLog, "Unable to Initialise Physical memeory");
  throw ZunError("IPMI test failed", "", "");
}

// A buffer that is not filled before it is read into: a huge length the read refuses costs no memory.
std::unique_ptr<std::uint8_t[]> allocate(std::size_t length) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
}

}  // namespace

std::string ComplianceFilePath(const std::string& name) { return platform::joinPath(GetWriteDirectory(), name); }

void AppendComplianceLog(const std::string& name, const std::string& text) {
  platform::writeFile(ComplianceFilePath(name), text, platform::WriteOpen::append);
}

XmlObject LoadComplianceConfig() {
  // Both under the rule of files named from outside: an empty one is none, as a missing one is; one that is
  // there but otherwise unusable or damaged fails the test with its name and why.
  XmlObject document;
  if (loadNamedList("complianceconfig.xml", document, "Improper XML file", false, true)) {
    document.saveToFile(ComplianceFilePath("complianceconfig.dat"), true);
    return document;
  }
  if (loadNamedList(ComplianceFilePath("complianceconfig.dat"), document, "Improper XML file", true, true))
    return document;
  // Without a twin of its own the write directory leaves the one an installation ships beside the programs.
  if (loadNamedList("complianceconfig.dat", document, "Improper XML file", true, true)) return document;
  return XmlObject();
}

void ComplianceDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", getLocalizedString("Compliance device").c_str());
  element.setAttribute("description", getLocalizedString("Compliance testing for IPMI").c_str());
  AddTestWithXml(new ComplianceSMBIOSTest(this), element);
  AddTestWithXml(new ComplianceACPITest(this), element);
  AddTestWithXml(new ComplianceIPMITest(this), element);
}

bool ComplianceDevice::InitPhysicalMemory() {
  debugPrint("Inside Init Physical Memeory\n");
  // The operating system's modules answer from this process's machine.
  vm::installMachineHardware();
  platform::LibraryHandle module = platform::openLibrary(ntdll::libraryName);
  if (!module) return false;
  auto resolve = [&](const char* name) { return platform::librarySymbol(module, name); };
  initCountedText = reinterpret_cast<ntdll::InitCountedTextFunction>(resolve("RtlInitUnicodeString"));
  if (!initCountedText) return false;
  unmapViewOfSection = reinterpret_cast<ntdll::UnmapViewOfSectionFunction>(resolve("NtUnmapViewOfSection"));
  if (!unmapViewOfSection) return false;
  openSection = reinterpret_cast<ntdll::OpenSectionFunction>(resolve("NtOpenSection"));
  if (!openSection) {
    debugPrint("Nt opensection failed \n\n");
    return false;
  }
  statusToError = reinterpret_cast<ntdll::StatusToErrorFunction>(resolve("RtlNtStatusToDosError"));
  if (!statusToError) {
    debugPrint("inside init physical memory.55 Errorcode:%d\n\n", procedureNotFound);
    return false;
  }
  mapViewOfSection = reinterpret_cast<ntdll::MapViewOfSectionFunction>(resolve("NtMapViewOfSection"));
  return mapViewOfSection != nullptr;
}

void* ComplianceDevice::OpenPhysicalMemory() {
  static const char16_t name[] = u"\\device\\physicalmemory";
  ntdll::CountedText text{};
  initCountedText(&text, name);
  ntdll::ObjectAttributes attributes{sizeof(ntdll::ObjectAttributes), nullptr, &text, ntdll::caseInsensitive,
                                     nullptr, nullptr};
  void* handle = nullptr;
  if (openSection(&handle, ntdll::sectionMapRead, &attributes) < 0) {
    debugPrint("ntstatus failed \n\n");
    return nullptr;
  }
  return handle;
}

bool ComplianceDevice::MapPhysicalMemory(void* sectionHandle, std::uint64_t& offset, std::size_t& viewSize,
                                         void*& base) {
  std::int64_t sectionOffset = static_cast<std::int64_t>(offset);
  base = nullptr;
  const std::int32_t status = mapViewOfSection(sectionHandle, ntdll::currentProcess, &base, 0, viewSize,
                                               &sectionOffset, &viewSize, ntdll::viewShare, 0, ntdll::pageReadOnly);
  if (status < 0) {
    debugPrint("MapPhysicalMemory failed \n\n");
    return false;
  }
  offset = static_cast<std::uint64_t>(sectionOffset);
  return true;
}

void ComplianceDevice::UnmapPhysicalMemory(void* base) {
  if (unmapViewOfSection(ntdll::currentProcess, base) < 0) debugPrint("Unable to unmap view");
}

void ComplianceDevice::ClosePhysicalMemory(void* sectionHandle) {
  platform::LibraryHandle kernel = platform::openLibrary(kernel32::libraryName);
  auto close = kernel ? reinterpret_cast<kernel32::CloseHandleFunction>(platform::librarySymbol(kernel, "CloseHandle"))
                      : nullptr;
  if (close) close(sectionHandle);
}

bool ComplianceDevice::ReadPhysicalMemory(std::uint32_t address, std::uint32_t length, void* destination) {
  if (!openSection || !mapViewOfSection || !unmapViewOfSection || !initCountedText) return false;
  section = OpenPhysicalMemory();
  if (!section) {
    debugPrint("Open physical memory failed \n\n");
    return false;
  }
  debugPrint("  Physical mem reading Address is: 0x%.4X\n", address);
  std::uint64_t offset = address;
  std::size_t viewSize = length;
  void* base = nullptr;
  if (!MapPhysicalMemory(section, offset, viewSize, base)) {
    ClosePhysicalMemory(section);
    section = nullptr;
    return false;
  }
  // The view starts at or before the address; it must hold the whole range.
  const bool inView = offset <= address && address - offset <= viewSize && length <= viewSize - (address - offset);
  if (inView) std::memcpy(destination, static_cast<const std::uint8_t*>(base) + (address - offset), length);
  UnmapPhysicalMemory(base);
  ClosePhysicalMemory(section);
  section = nullptr;
  return inView;
}

std::uint8_t ComplianceDevice::ComputeChecksum(const std::uint8_t* bytes, std::uint16_t count) {
  std::uint8_t sum = 0;
  for (std::uint16_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

bool ComplianceDevice::IsChecksumInvalid(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length == 0) return true;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum != 0;
}

bool ComplianceDevice::ReadSmbiosTable() {
  std::unique_ptr<std::uint8_t[]> area = allocate(biosAreaLength);
  if (!area) return false;
  if (!ReadPhysicalMemory(biosAreaStart, biosAreaLength, area.get())) {
    debugPrint("init smbios read phy mem failed \n");
    return false;
  }
  for (std::uint32_t at = 0; at + sizeof smbiosEntryPoint <= biosAreaLength; at += 16) {
    const std::uint8_t* anchor = area.get() + at;
    if (std::memcmp(anchor, "_SM_", 4) != 0) continue;
    const std::uint8_t length = anchor[5];
    if (at + length > biosAreaLength || ComputeChecksum(anchor, length) != 0) continue;
    if ((anchor[6] << 8 | anchor[7]) < 0x0201) continue;
    std::memcpy(smbiosEntryPoint, anchor, sizeof smbiosEntryPoint);
    area.reset();
    const std::uint16_t tableLength = static_cast<std::uint16_t>(smbiosEntryPoint[0x16] | smbiosEntryPoint[0x17] << 8);
    const std::uint32_t tableAddress = acpi::readWord(smbiosEntryPoint + 0x18);
    smbiosTable.assign(tableLength, 0);
    // Whether or not the table reads, the entry point was found.
    if (!ReadPhysicalMemory(tableAddress, tableLength, smbiosTable.data())) smbiosTable.assign(tableLength, 0);
    return true;
  }
  return false;
}

bool ComplianceDevice::ScanForRsdp(std::uint32_t start, std::uint32_t end) {
  // The first scan of a run starts the report afresh; nothing the run writes after it is lost.
  std::string report;
  auto finish = [&](bool result) {
    platform::writeFile(ComplianceFilePath(ipmiLog), report, freshLog_ ? platform::WriteOpen::replace : platform::WriteOpen::append);
    freshLog_ = false;
    return result;
  };
  if (!InitPhysicalMemory()) {
    report += "Unable to Initialise Physical memeory";
    finish(false);
    throw ZunError("IPMI test failed", "", "");
  }
  if (end < start) return finish(false);
  const std::size_t size = std::size_t{end} - start + 1;
  std::unique_ptr<std::uint8_t[]> area = allocate(size);
  if (!area) {
    report += "Cannot allocate memory for BIOS scanning buffer.";
    return finish(false);
  }
  if (!ReadPhysicalMemory(start, static_cast<std::uint32_t>(size), area.get())) {
    report += " Could not copy physical memory into buffer.";
    return finish(false);
  }
  for (std::size_t at = 0; at + acpi::rsdpLength <= size; at += 16) {
    const std::uint8_t* p = area.get() + at;
    if (std::memcmp(p, acpi::rsdpSignature, 8) != 0) continue;
    report += "  Starting IPMI tests \n\n\n";
    report += "  RSDP Structure Found.\n";
    report += formatString("  Signature: %.8s\n", reinterpret_cast<const char*>(p));
    report += formatString("  Checksum is: %x\n", p[8]);
    report += formatString("  OEMID: %.6s\n", reinterpret_cast<const char*>(p + 9));
    report += formatString("  Revision: %d\n", p[15]);
    report += formatString("  RsdtAddress is: 0x%.4X\n", acpi::readWord(p + acpi::rsdtAddressOffset));
    std::memcpy(rsdp, p, sizeof rsdp);
    ++passed;
    return finish(true);
  }
  return finish(false);
}

bool ComplianceDevice::FindRsdp() {
  freshLog_ = true;
  rsdpFound_ = false;
  if (ScanForRsdp(static_cast<std::uint32_t>(acpi::lowerAreaStart), static_cast<std::uint32_t>(acpi::lowerAreaEnd))) {
    ipmiLine(" - RDSP found in lower memory ");
  } else if (ScanForRsdp(static_cast<std::uint32_t>(acpi::upperAreaStart),
                         static_cast<std::uint32_t>(acpi::upperAreaEnd))) {
    ipmiLine("  RDSP found in upper memory.");
  } else {
    ipmiLine("Could not find RSDP Structure.");
    return false;
  }
  rsdpFound_ = true;
  if (IsChecksumInvalid(rsdp, sizeof rsdp)) {
    ipmiLine(" RDSP checksum invalid!");
    return false;
  }
  ipmiLine("  RDSP checksum valid.");
  ++passed;
  return true;
}

bool ComplianceDevice::FindSpmiTable() {
  debugPrint("SPMI entered \n");
  if (!InitPhysicalMemory()) failIpmi();
  // found, the walk ended without it, or the walk could not start.
  enum class Walk { found, ended, failed };
  const Walk walk = [&] {
    // Without an RSDP of this run there is no RSDT: an earlier run's address or zeros are not walked.
    if (!rsdpFound_) {
      ipmiLine("No RSDP was found, so there is no RSDT to walk.");
      return Walk::ended;
    }
    const std::uint32_t rsdtAddress = acpi::readWord(rsdp + acpi::rsdtAddressOffset);
    std::uint8_t header[acpi::headerLength];
    if (!ReadPhysicalMemory(rsdtAddress, sizeof header, header)) {
      debugPrint("  RsdtAddress is: 0x%.4X\n", rsdtAddress);
      ipmiLine("  RSDP Could not copy physical memory into buffer.");
      return Walk::failed;
    }
    const std::uint32_t length = acpi::readWord(header + 4);
    ipmiLine("  RSDT Length: " + std::to_string(length));
    // A length below the header's has no entries; one past the 32-bit space is not read.
    const std::uint32_t entryBytes = length > acpi::headerLength ? length - acpi::headerLength : 0;
    std::unique_ptr<std::uint8_t[]> entries = allocate(entryBytes);
    if (!entries) {
      ipmiLine("Cannot allocate memory for entry points.");
      return Walk::failed;
    }
    if (entryBytes && (std::uint64_t{rsdtAddress} + length > acpi::addressSpaceEnd ||
                       !ReadPhysicalMemory(rsdtAddress + acpi::headerLength, entryBytes, entries.get()))) {
      ipmiLine("Could not copy physical memory into buffer.");
      return Walk::failed;
    }
    for (std::uint32_t i = 0; i < entryBytes / 4; ++i) {
      const std::uint32_t address = acpi::readWord(entries.get() + 4 * i);
      ipmiLine("Counter: " + std::to_string(i) + " Address: " + std::to_string(address));
      std::uint8_t table[acpi::headerLength];
      if (!ReadPhysicalMemory(address, sizeof table, table)) {
        ipmiLine("Could not copy physical memory into buffer.");
        continue;
      }
      ipmiLine("Signature: " + std::string(reinterpret_cast<const char*>(table), 4));
      if (std::memcmp(table, "SPMI", 4) == 0) {
        ipmiLine("  - SPMI Record found. ");
        debugPrint("SPMI Record found \n\n");
        ipmiLine("SPMI Record found");
        ++passed;
        return Walk::found;
      }
    }
    return Walk::ended;
  }();
  if (walk == Walk::ended) {
    debugPrint("* FAIL: Could not locate any SPMI Records.");
    ipmiLine(" FAIL: Could not locate any SPMI Records");
  }
  debugPrint("End of SPMI - \n");
  return walk == Walk::found;
}
