// The maker's firmware structures: version indicator records (216), ROM feature flags (219), the 64-bit
// BIOS service entry (212), environment-variable storage (213), IML support (214), invalidation record
// (218), upgrade migration ROM list (203), embedded ROM virtual disks (205) and SAL access (201).
#include <algorithm>
#include <iterator>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

const char* const evStorageTypeNames[] = {"TAMSEL NVRAM", "ASM NVRAM", "EV Look-Up Table"};

void addHexDwordAt(SmbiosElement& element, const std::uint8_t* structure, std::size_t offset, const char* name,
                   const char* caption) {
  if (smbiosFieldWithin(structure, offset, 4))
    element.addHexDwordProperty(name, getLocalizedString(caption), smbiosDword(structure, offset));
}

// The version texts of a version data format; false when the format is unknown or its data lies past
// the structure.
bool versionTexts(const std::uint8_t* s, const SmbiosStrings& strings, std::string& version, std::string& additional) {
  if (!smbiosFieldWithin(s, 0x08, 1)) return false;
  const std::uint8_t format = s[0x08];
  auto within = [s](std::size_t bytes) { return smbiosFieldWithin(s, 0x09, bytes); };
  switch (format) {
    case 0: {
      debugPrint("Version data format type 0, Only String format is available\n");
      if (s[0x07] == 0) return false;
      const std::string& text = strings[s[0x07]];
      version = text == "0.0" ? "N/A" : text;
      return true;
    }
    case 1:
      if (!within(2)) return false;
      version = s[0x09] & 0x80 ? formatString("Version 0x%x Bootleg 0x%x", s[0x0A] & 0x7Fu, s[0x09] & 0x7Fu)
                               : formatString("0x%x", s[0x0A] & 0x7Fu);
      return true;
    case 2:
      if (!within(1)) return false;
      version = formatString("%x.%x", s[0x09] >> 4, s[0x09] & 0x0Fu);
      return true;
    case 3:
      if (!within(10)) return false;
      version = formatString("%x.%x.%x.%x.%x", smbiosWord(s, 0x09), smbiosWord(s, 0x0B), smbiosWord(s, 0x0D),
                             smbiosWord(s, 0x0F), smbiosWord(s, 0x11));
      return true;
    case 4:
    case 5:
      if (!within(2)) return false;
      version = formatString("%x.%x.%x", s[0x09] >> 4, s[0x09] & 0x0Fu, s[0x0A] & (format == 4 ? 0x3Fu : 0x7Fu));
      return true;
    case 6:
      if (!within(2)) return false;
      version = formatString("%d.%d", s[0x0A], s[0x09]);
      return true;
    case 7:
      if (!within(6)) return false;
      version = formatString("%02d/%02d/%04d", s[0x0B], s[0x0C], smbiosWord(s, 0x0D));
      additional = formatString("%d.%02d", s[0x09], s[0x0A]);
      return true;
    default:
      debugPrint("Unknown version data format type: %x\n", format);
      return false;
  }
}

}  // namespace

void PrintVersionIndicatorRecord(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  // Not translated: readers compare these texts as they stand.
  static const std::string firmwareTypeNames[] = {"",
                                                  "systemROM",
                                                  "redundantSystemROM",
                                                  "systemROMBootblock",
                                                  "powerManagementControllerFirmware",
                                                  "powerManagementControllerFirmwareBootLoader",
                                                  "VQChassisFirmware",
                                                  "VQChassisFirmwareBootLoader",
                                                  "cpldVersion",
                                                  "meFirmware",
                                                  "VQ Chassis PAL",
                                                  "CSM",
                                                  "PlatDef",
                                                  "Brevant Battery (Zorbel) Firmware"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Version Indicator Record"), "fwVersionIndicator", 216);
  if (smbiosFieldWithin(structure, 0x04, 2))
    element.addStringTableProperty("firmwareType", getLocalizedString("Firmware Type"), firmwareTypeNames,
                                   static_cast<int>(std::size(firmwareTypeNames)), smbiosWord(structure, 0x04));
  if (smbiosFieldWithin(structure, 0x06, 1))
    element.addTextProperty("firmwareName", getLocalizedString("Firmware Name"),
                            getLocalizedString(strings[structure[0x06]]));
  std::string version;
  std::string additional;
  if (versionTexts(structure, strings, version, additional)) {
    element.addTextProperty("firmwareVersion", getLocalizedString("Firmware Version"), version);
    if (!additional.empty())
      element.addTextProperty("additionalFirmwareVersion", getLocalizedString("Additional Firmware Version"),
                              additional);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintRomFeatureSupport(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const struct {
    const char* name;
    const char* caption;
    std::size_t offset;
    int bit;
  } flags[] = {{"wattwardstatic", "Wattward Static Low Power Mode", 0x04, 0},
               {"wattwarddynamic", "Wattward Dynamic Power Savings Mode", 0x04, 1},
               {"oslevelpowermanagement", "OS Level Power Management", 0x04, 2},
               {"xmcPstatemonitoring", "Xmc Pstate Monitoring", 0x04, 3},
               {"oVam", "oVAM", 0x10, 0}};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Calvorin ROM Feature support"),
                     "CalvorinROMFeatureSupport219", 219);
  for (const auto& flag : flags)
    if (smbiosFieldWithin(structure, flag.offset, 1))
      element.addTextProperty(
          flag.name, getLocalizedString(flag.caption),
          getLocalizedString((structure[flag.offset] >> flag.bit) & 1 ? "Supported" : "Not Supported"));
  // The boot modes are listed only when set: readers take a missing one for not supported.
  if (smbiosFieldWithin(structure, 0x11, 1)) {
    if (structure[0x11] & 0x04)
      element.addTextProperty("UEFIBootOnly", getLocalizedString("UEFI Boot only"), getLocalizedString("Supported"));
    if (structure[0x11] & 0x10)
      element.addTextProperty("bothUEFILegacyBoot", getLocalizedString("Both UEFI and Legacy boot"),
                              getLocalizedString("Supported"));
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintBiosServiceInfo64(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("VXQ 64-bit BIOS Service info"), "VXQ 64 bit Service Info",
                     212);
  addHexDwordAt(element, structure, 0x04, "VXQ 64 bit Service Info", "VXQ 64-bit BIOS Service signature");
  addHexDwordAt(element, structure, 0x08, "VXQ 64 bit Service Addr. Hi", "VXQ 64-bit BIOS service address hi");
  addHexDwordAt(element, structure, 0x0C, "VXQ 64 bit Service Addr. Lo", "VXQ 64-bit BIOS service address lo");
  addHexDwordAt(element, structure, 0x10, "VXQ 64 bit length", "VXQ 64-bit BIOS service len(bytes)");
  addHexDwordAt(element, structure, 0x14, "VXQ 64 bit code entry offset", "VXQ 64-bit BIOS entry offset");
  addSmbiosElement(smbios, std::move(element));
}

void PrintSmbiosEnvironmentSupport(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const controlNames[] = {"EV Look-Up Not Supported", "EV Look-Up Supported"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("SMBIOS Environment Support"), "SMBIOS environment support",
                     213);
  if (smbiosFieldWithin(structure, 0x04, 1))
    element.addStringTableProperty("Misc. Control", getLocalizedString("Miscellaneous Control"), controlNames, 2,
                                   structure[0x04]);
  if (smbiosFieldWithin(structure, 0x05, 1))
    element.addStringTableProperty("Storage Type", getLocalizedString("Storage Type"), evStorageTypeNames, 3,
                                   structure[0x05]);
  addHexDwordAt(element, structure, 0x06, "Pointer to EV Log size", "Pointer to EV Log Size");
  addHexDwordAt(element, structure, 0x0A, "EV Log Start", "EV Log Start");
  addHexDwordAt(element, structure, 0x0E, "Pointer to EV Status Word", "Pointer to EV Status Word");
  if (smbiosFieldWithin(structure, 0x04, 1) && (structure[0x04] & 0x02)) {
    addHexDwordAt(element, structure, 0x12, "EV Lookup Table Address Low", "EV Look-Up Table Address Low");
    addHexDwordAt(element, structure, 0x16, "EV Lookup Table Address High", "EV Look-Up Table Address High");
    addHexDwordAt(element, structure, 0x1A, "EV Lookup Table Length", "EV Look-Up Table Length");
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintImlSupportEntry(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("VXQ IML Support Entry"), "VXQIMLSupportInfo214", 214);
  if (smbiosFieldWithin(structure, 0x04, 2)) {
    // The two bytes are characters; a zero byte ends the text as it would a C string.
    std::string version{static_cast<char>(structure[0x04]), '.', static_cast<char>(structure[0x05])};
    version.erase(std::min(version.find('\0'), version.size()));
    element.addTextProperty("SMBIOS214IMLversion", getLocalizedString("IML Version"), version);
  }
  if (smbiosFieldWithin(structure, 0x06, 1))
    element.addStringTableProperty("SMBIOS214StorageType", getLocalizedString("Storage Type"), evStorageTypeNames, 2,
                                   structure[0x06]);
  addSmbiosElement(smbios, std::move(element));
}

void PrintSmbiosInvalidationRecord(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("SMBIOS invalidation record"),
                     "VXQSMBIOSRecordInvalidation218", 218);
  addSmbiosElement(smbios, std::move(element));
}

void PrintUpgradeMigrationPathRomInfo(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  const std::uint8_t length = structure[1];
  if (length <= 5) return;
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Upgrade Migration Path ROM Info"),
                     "korvaneUpgradeMigrationPathRomInfo", 203);
  const unsigned families = (length - 4u) / 2u;
  element.addNumberProperty("numberOfRomFamilies", getLocalizedString("Number of ROM Families"),
                            static_cast<std::uint32_t>(families));
  for (unsigned i = 0; i < families; ++i) {
    element.addNumberProperty("majorVersion", getLocalizedString("Major Version"), structure[0x04 + 2 * i]);
    element.addNumberProperty("minorVersion", getLocalizedString("Minor Version"), structure[0x05 + 2 * i]);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintEmbeddedRomVirtualDiskTable(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Embedded Rom Virtual Disk Table"),
                     "KorvaneEmbeddedROMvirtualDiskTable", 205);
  if (smbiosFieldWithin(structure, 0x05, 1)) {
    const unsigned images = structure[0x05];
    element.addNumberProperty("NumberOfRomImages", getLocalizedString("Number of Rom Images"), structure[0x05]);
    // The count is the firmware's word: only the images inside the structure are read.
    for (unsigned i = 0; i < images && smbiosFieldWithin(structure, 0x06 + 16 * i, 16); ++i) {
      const std::size_t entry = 0x06 + 16 * i;
      std::string signature(reinterpret_cast<const char*>(structure + entry), 4);
      signature.erase(std::min(signature.find('\0'), signature.size()));
      const std::string signatureTable[] = {signature};
      element.addStringTableProperty("ImageIDSig", getLocalizedString("Image ID Signature"), signatureTable, 1, 0);
      element.addHexDwordProperty("AddressHigh", getLocalizedString("Address High"), smbiosDword(structure, entry + 4));
      element.addHexDwordProperty("AddressLow", getLocalizedString("Address Low"), smbiosDword(structure, entry + 8));
      element.addHexDwordProperty("Length", getLocalizedString("Length"), smbiosDword(structure, entry + 12));
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintSalAccessTable(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("SAL Access Table"), "korvaneSalAccessTable", 201);
  if (smbiosFieldWithin(structure, 0x04, 1))
    element.addNumberProperty("version", getLocalizedString("Version"), structure[0x04]);
  addHexDwordAt(element, structure, 0x05, "AddressHigh", "Address High");
  addHexDwordAt(element, structure, 0x09, "AddressLow", "Address Low");
  addSmbiosElement(smbios, std::move(element));
}
