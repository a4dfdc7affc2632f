// The maker's system, processor and management structures: system information with the front-panel
// LCD (196), processors (197), logical processor map (220), diode offsets (217), TControl (211),
// microcode patches (199), management agent (198) and power consumption (210).
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

// A slot or socket byte: FFh is a text, anything else its number.
void addSmbiosDesignatorProperty(SmbiosElement& element, const std::uint8_t* structure, std::size_t offset,
                                 const char* name, const char* caption, const char* unused) {
  // A designator past the end of a short structure yields no property, so callers need no check of
  // their own.
  if (!smbiosFieldWithin(structure, offset, 1)) return;
  // The caption and the text for FFh arrive in English and are translated here. With "Not Used" as
  // that text, FFh shows Not Used and 02h shows the number 2.
  if (structure[offset] == 0xFF)
    element.addTextProperty(name, getLocalizedString(caption), getLocalizedString(unused));
  else
    element.addNumberProperty(name, getLocalizedString(caption), structure[offset]);
}

void PrintOemSystemInformation(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const lcdTypeNames[] = {
      "Unknown LCD type",  "4x16 LCD",          "2x20 LCD",          "Reserved LCD type",
      "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type",
      "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type",
      "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("System Information"), "KorvaneSystemInformation", 196);
  if (smbiosFieldWithin(structure, 0x04, 1)) {
    // One byte packs four fields: bit 0 presence, bits 1 to 3 type, bits 4 to 6 revision, bit 7
    // alert suppression. 93h reads as present, type 1 (4x16 LCD), revision 1, suppression
    // supported.
    const std::uint8_t flags = structure[0x04];
    element.addTextProperty("LcdPresent", getLocalizedString("LCD Present Flag"),
                            getLocalizedString(flags & 0x01 ? "LCD present" : "LCD not present or not supported"));
    // The mask leaves three bits, so the index runs from 0 to 7 and cannot leave the table of
    // sixteen. Type and revision are shown even when bit 0 says that no LCD is present.
    element.addStringTableProperty("LCDType", getLocalizedString("LCD Type"), lcdTypeNames, 16, (flags & 0x0E) >> 1);
    element.addNumberProperty("LcdRevision", getLocalizedString("LCD Revision"),
                              static_cast<std::uint8_t>((flags & 0x70) >> 4));
    element.addTextProperty(
        "LcdAlertSuppression", getLocalizedString("LCD Alert Suppression"),
        getLocalizedString(flags & 0x80 ? "LCD Alert Suppression support" : "LCD Suppression not supported"));
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintOemProcessorInformation(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const statusNames[] = {"Application Processor", "Bootstrap Processor"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Processor Information"), "KorvaneProcessorInformation",
                     197);
  // This is the structure's own handle from the header; the type 4 handle below is a separate
  // link, shown when its two bytes are inside the structure.
  element.addHexWordProperty("KorvaneProcessorInformationHandle", getLocalizedString("Processor Information Handle"),
                             smbiosWord(structure, 0x02));
  if (smbiosFieldWithin(structure, 0x04, 2))
    element.addHexWordProperty("KorvaneProcessorInformationType4Handle",
                               getLocalizedString("Processor Information Type 4 Handle"), smbiosWord(structure, 0x04));
  if (smbiosFieldWithin(structure, 0x06, 1))
    element.addNumberProperty("KorvaneProcessorAPICId", getLocalizedString("Processor Information APIC ID"),
                              structure[0x06]);
  // Code 0 is an application processor and 1 the bootstrap processor; the order of the table
  // carries that meaning.
  if (smbiosFieldWithin(structure, 0x07, 1))
    element.addStringTableProperty("KorvaneProcessorOEMStatus", getLocalizedString("Processor Information OEM Status"),
                                   statusNames, 2, structure[0x07]);
  // Slot and socket share one rule: FFh shows Not Used, any other value shows as a number.
  addSmbiosDesignatorProperty(element, structure, 0x08, "KorvaneProcessorPhysicalSlotDesignator",
                              "Processor Information Physical Slot Designator", "Not Used");
  addSmbiosDesignatorProperty(element, structure, 0x09, "KorvaneProcessorPhysicalSocketDesignator",
                              "Processor Information Physical Socket Designator", "Not Used");
  addSmbiosElement(smbios, std::move(element));
}

void PrintLogicalProcessorMapping(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("SMBIOS Logical Processor Mapping"),
                     "VXQSMBIOSLogicalProcessorMapping220", 220);
  if (smbiosFieldWithin(structure, 0x04, 1)) {
    // The count is shown as stored, even when fewer entries follow. With count 3 and length 15,
    // the entries at 05h and 0Ah are shown; the third would need bytes 15 to 19, so the loop
    // stops.
    const unsigned count = structure[0x04];
    element.addNumberProperty("SMBIOS220numberoflogicalprocessors", getLocalizedString("Number of Logical Processors"),
                              structure[0x04]);
    // The count byte is not held to the length: only the entries inside the structure are read.
    for (unsigned i = 0; i < count && smbiosFieldWithin(structure, 0x05 + 5 * i, 5); ++i) {
      // An entry is five bytes: APIC ID, a two-byte handle, core and thread. The property names
      // repeat per entry, so it is their order that groups them.
      const std::size_t entry = 0x05 + 5 * i;
      element.addNumberProperty("SMBIOS220apicid", getLocalizedString("APIC ID"), structure[entry]);
      element.addHexWordProperty("SMBIOS220_197handle", getLocalizedString("Type 197 Handle"),
                                 smbiosWord(structure, entry + 1));
      element.addNumberProperty("SMBIOS220core", getLocalizedString("Logical Core Number"), structure[entry + 3]);
      element.addNumberProperty("SMBIOS220thread", getLocalizedString("Logical Thread Number"), structure[entry + 4]);
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintProcessorDiodeOffset(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("VXQ Processor Diode"), "VXQProcessorDiodeOffset217", 217);
  // The quotient is an upper bound, and the check in the loop decides. Length 9 gives 3, but the
  // third byte would be at offset 9, past the end, so two entries are read.
  const unsigned entries = (structure[1] - 3u) / 2u;
  for (unsigned i = 0; i < entries && smbiosFieldWithin(structure, 0x05 + 2 * i, 1); ++i) {
    const std::uint8_t b = structure[0x05 + 2 * i];
    // The low six bits are the amount, 0 to 63; bit 6 is ignored. 85h subtracts 5 and 05h adds 5.
    const std::uint8_t offset = b & 0x3F;
    // A zero amount is left out, whatever its sign bit. The processor number still comes from i,
    // so when the first entry is skipped the second is labelled 2.
    if (offset == 0) continue;
    element.addNumberProperty("ProcessorNumDiode", getLocalizedString("Processor Number"),
                              static_cast<std::uint32_t>(i + 1));
    // Bit 7 is the sign: set, the offset is subtracted.
    element.addNumberProperty(
        "diodeoffset", getLocalizedString(b & 0x80 ? "Subtract Diode Offset Value" : "Add Diode Offset Value"), offset);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintProcessorTControl(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const noInformation[] = {"No Information Available"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Processor TControl Information"),
                     "ProcessorTcontrolInfo211", 211);
  if (smbiosFieldWithin(structure, 0x06, 1)) {
    // Zero means that no value is given. It goes out under the same property name through a
    // one-entry table, so a reader finds either a number or that text.
    if (structure[0x06] != 0)
      element.addNumberProperty("tcontrolvalue", getLocalizedString("Processor TControl Value"), structure[0x06]);
    else
      element.addStringTableProperty("tcontrolvalue", getLocalizedString("Processor TControl Value"), noInformation, 1,
                                     0);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintMicrocodePatchSupport(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("CPU Microcode Patch Support"), "CPUMicrocodePatchSupport",
                     199);
  // The entries start at 04h: only whole entries after the header are counted.
  const std::uint32_t patches = (structure[1] - 4u) / 12u;
  element.addNumberProperty("NumberOfPatches", getLocalizedString("Number of Patches"), patches);
  for (std::uint32_t i = 0; i < patches; ++i) {
    // A patch takes twelve bytes, three dwords for ID, date and CPUID. Length 28 holds (28 - 4) /
    // 12 = 2 patches, at 04h and 10h; spare bytes after the last whole entry are not read.
    const std::size_t entry = 0x04 + 12 * i;
    element.addHexDwordProperty("PatchID", getLocalizedString("Patch ID"), smbiosDword(structure, entry));
    // The date goes out as the raw hexadecimal dword, not as a calendar date.
    element.addHexDwordProperty("PatchDate", getLocalizedString("Patch Date"), smbiosDword(structure, entry + 4));
    element.addHexDwordProperty("PatchCPUID", getLocalizedString("Patch CPUID"), smbiosDword(structure, entry + 8));
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintManagementAgentInformation(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  // The position in this table is the bit number in the byte at 04h, so the rows must keep their
  // order. 05h gives Yes for bits 0 and 2 (password, floppy) and No for the other three; bits 5 to
  // 7 are not shown.
  static const struct {
    const char* name;
    const char* caption;
  } flags[] = {{"PowerOnPasswordSupported", "Power On Password Supported"},
               {"NetworkServerModeSupported", "Network Server Mode Supported"},
               {"FloppyBootDisableSupported", "Floppy Boot Disable Supported"},
               {"QuickBlankSupported", "Quick Blank Supported"},
               {"QuickLockSupported", "Quick Lock Supported"}};
  static const char* const systemTypeNames[] = {"Unknown", "Server", "Workstation", "Desktop", "Portable"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Management Agent Information"),
                     "KorvaneManagementAgentInformation", 198);
  if (smbiosFieldWithin(structure, 0x04, 1))
    for (int bit = 0; bit < 5; ++bit)
      element.addTextProperty(flags[bit].name, getLocalizedString(flags[bit].caption),
                              getLocalizedString((structure[0x04] >> bit) & 1 ? "Yes" : "No"));
  if (smbiosFieldWithin(structure, 0x06, 2))
    element.addNumberProperty("ECCErrorThreshold", getLocalizedString("ECC Error Threshold"),
                              smbiosWord(structure, 0x06));
  // The interval in minutes follows the threshold; the system type byte ends an 11-byte structure.
  if (smbiosFieldWithin(structure, 0x08, 2))
    element.addNumberProperty("ECCWarrantyThresholdInterval",
                              getLocalizedString("ECC Error Threshold Interval in minutes"),
                              smbiosWord(structure, 0x08));
  // The system type is given in every case: without the byte it is Server, codes 0 to 4 take their
  // name from the table, and a higher one reads Reserved. A 10-byte structure ends just before 0Ah
  // and so reads Server.
  const std::string systemType = getLocalizedString("System Type");
  if (!smbiosFieldWithin(structure, 0x0A, 1))
    element.addTextProperty("SystemType", systemType, getLocalizedString("Server"));
  else if (structure[0x0A] <= 4)
    element.addStringTableProperty("SystemType", systemType, systemTypeNames, 5, structure[0x0A]);
  else
    element.addTextProperty("SystemType", systemType, getLocalizedString("Reserved"));
  addSmbiosElement(smbios, std::move(element));
}

void PrintPowerConsumption(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  // Each row is one word of the structure with its property name and caption. A further figure
  // needs a row and nothing else, as the loop below checks the length row by row.
  static const struct {
    std::size_t offset;
    const char* name;
    const char* caption;
  } figures[] = {{0x04, "Power usage", "Power usage"},
                 {0x06, "Power Usage Low Pstate", "Power usage low P-state"},
                 {0x08, "Power Usage High PROCHOT", "Power usage high PROCHOT P-state"},
                 {0x0A, "Power Usage Low PROCHOT", "Power usage low PROCHOT P-state"}};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Power Consumption"), "VXQPowerConsumption210", 210);
  // Length 8 holds the words at 04h and 06h, so the first two figures are shown and the other two
  // are left out.
  for (const auto& figure : figures)
    if (smbiosFieldWithin(structure, figure.offset, 2))
      element.addHexWordProperty(figure.name, getLocalizedString(figure.caption), smbiosWord(structure, figure.offset));
  addSmbiosElement(smbios, std::move(element));
}
