// System (type 1), base board (type 2) and chassis (type 3) structures.
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

// Indexed directly by the byte at 18h of the type 1 structure. The nine names cover 0 to 8, and
// the caller's bound of 8 is written as a number, so it has to change along with this table.
const char* const wakeUpTypes[] = {"Reserved",   "Other",        "Unknown",  "APM Timer",        "Modem Ring",
                                   "Remote LAN", "Power Switch", "PCI PME#", "AC Power Restored"};

// The raw board type is the index. Slot 0 is a placeholder that keeps each name at its own number,
// so 0Ah picks "Motherboard".
const char* const boardTypes[] = {"",
                                  "Unknown",
                                  "Other",
                                  "Server Blade",
                                  "Connectivity Switch",
                                  "System Management Module",
                                  "Processor Module",
                                  "I/O Module",
                                  "Memory Module",
                                  "Daughter Board",
                                  "Motherboard",
                                  "Processor/Memory Module",
                                  "Processor/IO Module",
                                  "Interconnect Board"};

// Indexed by the type with the lock bit masked off: a byte of 97h becomes 17h, entry 23, "Rack
// Mount Chassis". As values start at 1, slot 0 only holds the numbering in place, and a new name
// can only go at the end.
const char* const chassisTypes[] = {"",
                                    "Other",
                                    "Unknown",
                                    "Desktop",
                                    "Low Profile Desktop",
                                    "Pizza Box",
                                    "Mini Tower",
                                    "Tower",
                                    "Portable",
                                    "Laptop",
                                    "Notebook",
                                    "Hand Held",
                                    "Docking Station",
                                    "All In One",
                                    "Sub-Notebook",
                                    "Space-saving",
                                    "Lunch Box",
                                    "Main Server Chassis",
                                    "Expansion Chassis",
                                    "Sub-Chassis",
                                    "Bus Expansion Chassis",
                                    "Peripheral Chassis",
                                    "RAID Chassis",
                                    "Rack Mount Chassis",
                                    "Sealed-case PC",
                                    "Multi-system Chassis",
                                    "CompactPCI",
                                    "AdvancedTCA",
                                    "Blade",
                                    "Blade Enclosure",
                                    "Tablet",
                                    "Convertible",
                                    "Detachable",
                                    "IoT Gateway",
                                    "Embedded PC",
                                    "Mini PC",
                                    "Stick PC"};

// Taking the array by reference lets the compiler deduce its length, so a longer table needs no
// count updated by hand, and a plain pointer does not compile.
template <std::size_t N>
constexpr int countOf(const char* const (&)[N]) {
  return static_cast<int>(N);
}

// Needs a structure longer than 8 bytes, because byte 8 is read before the full field is checked;
// the caller makes sure of that.
void addUuid(SmbiosElement& element, const std::uint8_t* structure) {
  const std::string caption = getLocalizedString("Universal Unique ID - UUID");
  if (structure[8] == 0xFF) {
    element.addTextProperty("universalUniqueID", caption, getLocalizedString("UUID Not Present"));
    return;
  }
  // The UUID takes bytes 08h to 17h. A structure that ends inside it gets no UUID property, not a
  // partial one.
  if (!smbiosFieldWithin(structure, 8, 16)) return;
  // The bytes are swapped in place below, so they are worked on in a copy and the table itself
  // stays unchanged.
  std::uint8_t uuid[16];
  for (int i = 0; i < 16; ++i) uuid[i] = structure[8 + i];
  // From 2.6 on the first three fields are stored little-endian.
  if (smbiosVersionAtLeast(2, 6)) {
    // Stored bytes 33 22 11 00 55 44 77 66 become 00 11 22 33 44 55 66 77. The last eight bytes
    // keep their stored order at every version.
    reverseBytes(uuid, 4);
    reverseBytes(uuid + 4, 2);
    reverseBytes(uuid + 6, 2);
  }
  std::string text[1];
  // Two digits a byte keep leading zeros (0Ah gives "0A"), so the text is 32 uppercase digits
  // without hyphens.
  for (std::uint8_t byte : uuid) text[0] += formatString("%02X", byte);
  element.addStringTableProperty("universalUniqueID", caption, text, 1, 0);
}

}  // namespace

// The byte at the offset is not the text but a string number, looked up in the structure's
// strings. The caption is translated here, so callers pass it in English; the name and the value
// go in untranslated.
void addSmbiosStringProperty(SmbiosElement& element, const std::uint8_t* structure, const SmbiosStrings& strings,
                             std::size_t offset, const std::string& name, const char* caption) {
  // Shorter structures end before the later fields. Such a field adds no property, and the check
  // has to come before the byte is read.
  if (!smbiosFieldWithin(structure, offset, 1)) return;
  element.addTextProperty(name, getLocalizedString(caption), strings[structure[offset]]);
}

void PrintSystemInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("System Information"), "sysInfo", 1);
  addSmbiosStringProperty(element, structure, strings, 0x04, "manufacturer", "Manufacturer");
  addSmbiosStringProperty(element, structure, strings, 0x05, "productName", "Product Name");
  addSmbiosStringProperty(element, structure, strings, 0x06, "version", "Version");
  // Handled apart from the other strings because a serial that does not begin with a letter or
  // digit, such as "...", is replaced by a translated message.
  if (smbiosFieldWithin(structure, 0x07, 1)) {
    const std::string& serial = strings[structure[0x07]];
    element.addTextProperty("serialNumber", getLocalizedString("Serial Number"),
                            startsWithAlphanumeric(serial) ? serial : getLocalizedString("No Information Available"));
  }
  // A length of 8 ends right after the serial number, so nothing below applies. Any greater length
  // means byte 8 exists, which addUuid relies on.
  if (structure[1] > 8) {
    addUuid(element, structure);
    // A value above 8 has no name in the table and adds no property.
    if (smbiosFieldWithin(structure, 0x18, 1) && structure[0x18] <= 8) {
      const char* wake = wakeUpTypes[structure[0x18]];
      // The signal's name stays as it is.
      element.addTextProperty("wakeType", getLocalizedString("Wake-up Type"),
                              structure[0x18] == 7 ? std::string(wake) : getLocalizedString(wake));
    }
    // Both the version and the length must allow these two fields: at version 2.3 they are left
    // out even if the structure is long enough to hold them.
    if (smbiosVersionAtLeast(2, 4)) {
      addSmbiosStringProperty(element, structure, strings, 0x19, "skuNumber", "SKU Number");
      addSmbiosStringProperty(element, structure, strings, 0x1A, "computerFamily", "Computer Family");
    }
  }
  // The element is built locally and handed over only when complete; it must not be used after the
  // move.
  addSmbiosElement(smbios, std::move(element));
}

void PrintBaseBoardInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int,
                               XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Base Board Information"), "BOARDINFO", 2);
  addSmbiosStringProperty(element, structure, strings, 0x04, "manufacturer", "Manufacturer");
  addSmbiosStringProperty(element, structure, strings, 0x05, "product", "Product");
  addSmbiosStringProperty(element, structure, strings, 0x06, "version", "Version");
  // Reported just as the string stands, without the check made for the system's serial or the
  // trimming done for the chassis's.
  addSmbiosStringProperty(element, structure, strings, 0x07, "serialNumber", "Serial Number");
  addSmbiosStringProperty(element, structure, strings, 0x08, "assetTagNumber", "Asset Tag Number");
  addSmbiosStringProperty(element, structure, strings, 0x0A, "chassisLocation", "Chassis Location");
  // The table's length goes along with the raw byte, which is not range-checked here.
  if (smbiosFieldWithin(structure, 0x0D, 1))
    element.addStringTableProperty("baseBoardType", getLocalizedString("System Board"), boardTypes,
                                   countOf(boardTypes), structure[0x0D]);
  addSmbiosElement(smbios, std::move(element));
}

// Fields are read up to the asset tag at 08h; whatever the structure holds after that is not
// reported.
void PrintSystemEnclosure(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("System Enclosure or Chassis"), "chassis", 3);
  addSmbiosStringProperty(element, structure, strings, 0x04, "manufacturer", "Manufacturer");
  // Bit 7 is the chassis lock; the type is the seven bits below it.
  if (smbiosFieldWithin(structure, 0x05, 1))
    element.addStringTableProperty("type", getLocalizedString("Enclosure Type"), chassisTypes,
                                   countOf(chassisTypes), structure[0x05] & 0x7F);
  addSmbiosStringProperty(element, structure, strings, 0x06, "version", "Version");
  // Surrounding blanks are trimmed from this serial, but unlike the system's it is not replaced
  // when it starts with some other character.
  if (smbiosFieldWithin(structure, 0x07, 1))
    element.addTextProperty("serialNumber", getLocalizedString("Serial Number"), trimString(strings[structure[0x07]]));
  addSmbiosStringProperty(element, structure, strings, 0x08, "assetTagNumber", "Asset Tag Number");
  addSmbiosElement(smbios, std::move(element));
}
