// BIOS information structure (type 0).
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

struct CharacteristicBit {
  bool extension;  // a bit of the word at 12h, else of the dword at 0Ah
  int bit;
  const char* name;
  const char* caption;
};

const CharacteristicBit characteristicBits[] = {
    {false, 4, "isa_support", "ISA support"},
    {false, 5, "mca_support", "MCA support"},
    {false, 6, "eisa_support", "EISA support"},
    {false, 7, "pci_support", "PCI support"},
    {false, 8, "pcmcia_support", "PC Card (PCMCIA) support"},
    {false, 9, "pnp_support", "PNP support"},
    {false, 10, "apm_support", "APM support"},
    {false, 11, "bios_upgradeable", "BIOS Upgradeable"},
    {false, 12, "bios_shadowing", "BIOS shadowing"},
    {false, 13, "vl_vesa_support", "VL-VESA support"},
    {false, 14, "escd_support", "ESCD support"},
    {false, 15, "cd_boot_support", "Boot from CD support"},
    {false, 16, "boot_select_support", "Selectable boot support"},
    {false, 17, "bios_rom_socketed", "BIOS ROM socketed"},
    {false, 18, "pcmcia_boot_support", "Boot from PC Card (PCMCIA) support"},
    {false, 19, "edd_support", "EDD support"},
    {false, 20, "nec_9800_floppy_support", "Japanese floppy for NEC 9800 1.2 MB support (int 13h)"},
    {false, 21, "toshiba_floppy_support", "Japanese floppy for Toshiba 1.2 MB support (int 13h)"},
    {false, 22, "5.25_360kb_floppy_support", "5.25\"/ 360 KB floppy services support (int 13h)"},
    {false, 23, "5.25_1.25mb_floppy_support", "5.25\"/1.2 MB floppy services support (int 13h)"},
    {false, 24, "3.5_720kb_floppy_support", "3.5\"/720 KB floppy services support (int 13h)"},
    {false, 25, "3.5_2.88mb_floppy_support", "3.5\"/2.88 MB floppy services support (int 13h)"},
    {false, 26, "print_screen_support", "Print screen service support (int 5h)"},
    {false, 27, "8042_keyboard_support", "8042 keyboard services support"},
    {false, 28, "serial_support", "Serial services support"},
    {false, 29, "printer_support", "Printer services support"},
    {false, 30, "cga_video_support", "CGA/mono video services support"},
    {false, 31, "nec_pc98_support", "NEC PC-98"},
    {true, 0, "acpi_support", "ACPI support"},
    {true, 1, "usb_legacy_support", "USB legacy support"},
    {true, 2, "agp_support", "AGP support"},
    {true, 3, "i20_support", "I2O boot support"},
    {true, 4, "ls_120_boot_support", "LS-120 boot support"},
    {true, 5, "atapi_drive_boot_support", "ATAPI Zip drive boot support"},
    {true, 6, "ieee1394_support", "IEEE 1394 boot support"},
    {true, 7, "smart_battery_support", "Smart battery support"},
    {true, 8, "bios_boot_specs_support", "BIOS boot specification support"},
    {true, 9, "network_boot_support", "Function key-initiated network boot support"},
    {true, 10, "target_distribution_support", "Targeted content distribution support"},
};

// An extension byte that the formatted area does not hold reads as no bits set.
std::uint8_t extensionByte(const std::uint8_t* structure, std::size_t offset) {
  return smbiosFieldWithin(structure, offset, 1) ? structure[offset] : 0;
}

}  // namespace

void XmlObject::addBiosCharacteristics(const std::uint8_t* structure) {
  const std::uint32_t characteristics = smbiosDword(structure, 0x0A);
  if (characteristics & 0x08) {
    addTextProperty("bioscharacteristics", getLocalizedString("Characteristics"), getLocalizedString("Not Supported"));
    return;
  }
  const std::uint32_t extension =
      static_cast<std::uint32_t>(extensionByte(structure, 0x12) | extensionByte(structure, 0x13) << 8);
  // Inside a decoder's element, written the way that element is.
  auto* const decoded = dynamic_cast<SmbiosElement*>(this);
  SmbiosElement element = decoded ? decoded->nested() : SmbiosElement(level + 1, false);
  element.setName("structure");
  element.setStringAttribute("name", "bioscharacteristics");
  element.setStringAttribute("caption", getLocalizedString("Characteristics"));
  for (const CharacteristicBit& entry : characteristicBits) {
    const bool set = ((entry.extension ? extension : characteristics) >> entry.bit) & 1u;
    const bool shadowing = !entry.extension && entry.bit == 12;
    const char* text = shadowing ? (set ? "Allowed" : "Not Allowed") : (set ? "Yes" : "No");
    element.addTextProperty(entry.name, getLocalizedString(entry.caption), getLocalizedString(text));
  }
  if (decoded)
    addSmbiosElement(*decoded, std::move(element));
  else
    addChild(std::move(element));
}

void PrintBiosInformation(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("BIOS Information"), "biosInfo", 0);
  if (smbiosFieldWithin(structure, 0x09, 1))
    element.addTextProperty("size", getLocalizedString("Size"), formatString("%iK Bytes", structure[0x09] * 64 + 64));
  const bool hasCharacteristics = smbiosFieldWithin(structure, 0x0A, 4);
  if (hasCharacteristics)
    element.addTextProperty("characteristicBytes", getLocalizedString("BIOS Characteristics"),
                            formatString("0x%lXh", static_cast<unsigned long>(smbiosDword(structure, 0x0A))));
  if (smbiosVersionAtLeast(2, 3)) {
    if (smbiosFieldWithin(structure, 0x12, 1))
      element.addHexWordProperty("characteristicBytesExtension",
                                 getLocalizedString("BIOS Characteristics Extension Byte 1"), structure[0x12]);
    if (smbiosFieldWithin(structure, 0x13, 1))
      element.addHexWordProperty("characteristicBytesExtension",
                                 getLocalizedString("BIOS Characteristics Extension Byte 2"), structure[0x13]);
  }
  if (hasCharacteristics) element.addBiosCharacteristics(structure);
  addSmbiosStringProperty(element, structure, strings, 0x04, "vendor", "Vendor");
  addSmbiosStringProperty(element, structure, strings, 0x05, "biosVersion", "BIOS Version");
  addSmbiosStringProperty(element, structure, strings, 0x08, "biosReleaseDate", "BIOS Release Date");
  addSmbiosElement(smbios, std::move(element));
}
