// The maker's memory structures: SPD bytes of a DIMM that needs service (200), memory location (202),
// hot-plug memory status (206) and the dual-channel mode flag (208).
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

void PrintServiceRequiredDimmSpd(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  const std::uint8_t length = structure[1];
  // The smallest structure accepted is eight bytes: six before the pairs and one offset/data pair.
  // Anything shorter adds no element at all, and the check also keeps length - 6u below from
  // wrapping to a huge count.
  if (length < 8) return;
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Service Required DIMM SPD Information"),
                     "serviceRequiredDimSpdInformation", 200);
  // An odd byte at the end is dropped by the division: length 0Bh gives (11 - 6) / 2 = 2 pairs,
  // read from 06h to 09h. The last byte read is at 5 + 2 * pairs, which stays below length.
  const std::uint32_t pairs = (length - 6u) / 2u;
  element.addNumberProperty("NumberOfSPDBytes", getLocalizedString("Number of SPD Entries"), pairs);
  // The same two names repeat for each pair, so a reader matches an offset with its byte by their
  // order.
  for (std::uint32_t i = 0; i < pairs; ++i) {
    element.addNumberProperty("SpdByteOffset", getLocalizedString("SPD Byte Offset"), structure[0x06 + 2 * i]);
    element.addNumberProperty("SpdByteData", getLocalizedString("SPD Data Offset"), structure[0x07 + 2 * i]);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintMemoryLocation(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Memory Location"), "KorvaneMemoryLocation", 202);
  // The handle lies inside the four header bytes, so it is read without the length check that the
  // later fields get.
  element.addNumberProperty("KorvaneMemoryLocationHandle", getLocalizedString("Memory Location Handle"),
                            smbiosWord(structure, 0x02));
  if (smbiosFieldWithin(structure, 0x04, 2))
    element.addNumberProperty("KorvaneMemoryLocationType17Handle", getLocalizedString("Memory Location Type 17 Handle"),
                              smbiosWord(structure, 0x04));
  // FFh reads as System Board here; the helper does its own length check.
  addSmbiosDesignatorProperty(element, structure, 0x06, "KorvaneMemoryLocationPhysicalSlotDesignator",
                              "Memory Physical Location", "System Board");
  if (smbiosFieldWithin(structure, 0x07, 1))
    element.addNumberProperty("KorvaneMemoryLocationPhysicalSocketDesignator",
                              getLocalizedString("Memory DIMM Socket Number"), structure[0x07]);
  addSmbiosElement(smbios, std::move(element));
}

void PrintHotPlugMemoryExtensions(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const dimmStatusNames[] = {
      "No Information Available", "Not In Use",          "RAID Parity Memory",   "Hot Add In Progress",
      "Hot Upgrade In Progress",  "Online Spare Memory", "Mirrored Spare Memory"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Korvane Hot Plug Memory Extensions"),
                     "KorvaneHotPlugMemoryExtensions", 206);
  // The seven names cover codes 0 to 6, and the count goes along with the table.
  if (smbiosFieldWithin(structure, 0x06, 1))
    element.addStringTableProperty("DIMMstatus", getLocalizedString("DIMM Status"), dimmStatusNames, 7,
                                   structure[0x06]);
  addSmbiosElement(smbios, std::move(element));
}

void PrintDualChannelMemory(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  // One caption serves both the structure and its single property, so it is translated once.
  const std::string caption = getLocalizedString("Dual Channel Memory Mode Enabled");
  setStructureHeader(element, structure, caption, "ddrDualChannelMemory", 208);
  if (smbiosFieldWithin(structure, 0x04, 1))
    element.addNumberProperty("ddrDualChannelMemory", caption, structure[0x04]);
  addSmbiosElement(smbios, std::move(element));
}
