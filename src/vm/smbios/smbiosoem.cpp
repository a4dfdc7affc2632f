// The maker's other-ROM (193), SuperIO (194) and server system id (195) structures.
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/hardware/dvm.h"
#include "vm/smbios/smbiosdecoders.h"

// Works down the structure in offset order and lets the length byte decide how far to go, so a
// shorter structure gives an element with fewer properties.
void PrintOtherRomInfo(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  const std::uint8_t length = structure[1];
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Other ROM Info"), "OtherRomInfo", 193);
  element.addNumberProperty("Length", getLocalizedString("Length"), length);
  // The byte at 04h is read straight from the structure, so its presence is checked first.
  if (smbiosFieldWithin(structure, 0x04, 1))
    element.addNumberProperty("RedROMInstalled", getLocalizedString("Redundant ROM Installed"), structure[0x04]);
  addSmbiosStringProperty(element, structure, strings, 0x05, "RedRomDate", "Redundant System ROM");
  addSmbiosStringProperty(element, structure, strings, 0x06, "BootBlockRomDate", "System ROM Bootblock");
  // A length of 09h covers offsets 00h to 08h, which is just enough for both string numbers read
  // here.
  if (length >= 0x09) {
    addSmbiosStringProperty(element, structure, strings, 0x07, "OemBinaryFilename", "OEM ROM Binary Filename");
    addSmbiosStringProperty(element, structure, strings, 0x08, "OemBinaryDate", "OEM ROM Binary Date");
  }
  if (length >= 0x0A) {
    const std::string& revision = strings[structure[0x09]];
    element.addTextProperty("PowerPicRevision", getLocalizedString("Power Management Controller Firmware"),
                            revision == "0.0" ? std::string("Not Available") : revision);
    // The exact length stands in for a check per read: with n = 6 the word lies at 14h and the
    // string number at 1Bh, the last byte of a 1Ch structure.
    if (dvmIsFactory() && length == 0x1C) {
      for (int n = 1; n <= 6; ++n) {
        const std::uint16_t slot = smbiosWord(structure, static_cast<std::size_t>(0x08 + 2 * n));
        // An empty slot is left out without renumbering, so PALRevision3 can follow PALRevision1.
        // Of a used slot just the low byte is shown: 0112h gives "0x12".
        if (slot == 0) continue;
        // The part's name is shown as the firmware stores it.
        element.addTextProperty(formatString("PALRevision%d", n), strings[structure[0x15 + n]],
                                formatString("0x%02X", slot & 0xFF));
      }
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintSuperIoEnableDisable(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  // The row's index is the bit number tested in byte 04h, so the rows must stay in bit order. A
  // byte of 05h gives serial A and parallel enabled, serial B and floppy disabled.
  static const struct {
    const char* name;
    const char* caption;
  } ports[] = {{"SerialAEnabled", "Serial Port A Enabled Flag"},
               {"SerialBEnabled", "Serial Port B Enabled Flag"},
               {"ParallelEnabled", "Parallel Port Enabled Flag"},
               {"FloppyEnabled", "Floppy Port Enabled Flag"}};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Superio Enable/Disable Features"),
                     "SuperIOEnableDisable", 194);
  if (smbiosFieldWithin(structure, 0x04, 1))
    for (int bit = 0; bit < 4; ++bit)
      element.addTextProperty(ports[bit].name, getLocalizedString(ports[bit].caption),
                              getLocalizedString((structure[0x04] >> bit) & 1 ? "Enabled" : "Disabled"));
  addSmbiosElement(smbios, std::move(element));
}

void PrintServerSystemId(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Server System ID"), "ServerSystemID", 195);
  if (smbiosFieldWithin(structure, 0x04, 1)) {
    // The id follows a five-character prefix; a string without one has no id.
    const std::string& text = strings[structure[0x04]];
    // The size test must come before substr, which throws when the start lies past the end of the
    // string. At most eleven characters are kept after the prefix.
    element.addTextProperty("ServerSystemID", getLocalizedString("Server System ID"),
                            text.size() > 5 ? text.substr(5, 11) : std::string());
  }
  addSmbiosElement(smbios, std::move(element));
}
