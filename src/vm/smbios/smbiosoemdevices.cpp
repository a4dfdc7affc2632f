// The maker's device and enclosure structures: embedded NIC and iSCSI MAC addresses (209, 221), I2C
// segments (228), power-supply FRU access (230), backplane FRU (236), rack locator (204), hood sensor
// (207), TPM (224), factory information (222) and shaft replacement (215).
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

void addByte(SmbiosElement& element, const std::uint8_t* structure, std::size_t offset, const char* name,
             const char* caption) {
  if (smbiosFieldWithin(structure, offset, 1))
    element.addNumberProperty(name, getLocalizedString(caption), structure[offset]);
}

void addMacAddresses(const std::uint8_t* structure, XmlObject& smbios, int type, const char* caption, const char* name,
                     const char* countName, const char* countCaption, const char* entryCaption) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString(caption), name, type);
  const std::uint32_t count = (structure[1] - 4u) / 8u;
  element.addNumberProperty(countName, getLocalizedString(countCaption), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = structure + 0x04 + 8 * i;
    element.addNumberProperty("macEmbDev", getLocalizedString(entryCaption), i + 1);
    // Byte 0 is PCI's device and function number: device in bits 7-3, function in bits 2-0.
    element.addNumberProperty("macDev", getLocalizedString("Device"), static_cast<std::uint8_t>(entry[0] >> 3));
    element.addNumberProperty("macFcn", getLocalizedString("Function"), static_cast<std::uint8_t>(entry[0] & 0x07));
    element.addNumberProperty("macBus", getLocalizedString("Bus Address"), entry[1]);
    element.addTextProperty(
        "macMacAdr", getLocalizedString("MAC Address"),
        formatString("%02X-%02X-%02X-%02X-%02X-%02X", entry[2], entry[3], entry[4], entry[5], entry[6], entry[7]));
  }
  addSmbiosElement(smbios, std::move(element));
}

}  // namespace

void PrintEmbeddedNicMacAddresses(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  addMacAddresses(structure, smbios, 209, "MAC Address - Embedded NICs", "vkMACAddress209", "numberOfEmbeddedNICs",
                  "Number of Embedded NICs", "Embedded NIC #");
}

void PrintEmbeddedIscsiMacAddresses(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  addMacAddresses(structure, smbios, 221, "MAC Address - Embedded iSCSI NICs", "vkiSCSIMACAddress221",
                  "numberOfEmbeddediSCSINICs", "Number of Embedded iSCSI NICs", "Embedded iSCSI NIC #");
}

void PrintI2CSegmentMapping(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("I2C Segment Mapping"), "I2CSegmentMapping", 228);
  // Readers rely on this order, not the bytes'.
  addByte(element, structure, 0x04, "SegmentNumber", "I2C Segment Number");
  addByte(element, structure, 0x0C, "SegmentInformation", "Segment Information Status");
  addByte(element, structure, 0x06, "I2CMuxAddress", "I2C Segment Mux Address");
  addByte(element, structure, 0x0B, "ParentSegment", "I2C Parent Segment");
  addByte(element, structure, 0x05, "I2CMuxType", "I2C Segment Mux Type");
  addSmbiosElement(smbios, std::move(element));
}

void PrintOemPowerSupply(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("OEM PowerSupply"), "OEMPowerSupply", 230);
  // The same form as a structure's handle attribute, which readers compare it with.
  if (smbiosFieldWithin(structure, 0x04, 2))
    element.addTextProperty("PowerSupplyHandle", getLocalizedString("PowerSupply Handle"),
                            formatString("%04Xh", static_cast<unsigned>(smbiosWord(structure, 0x04))));
  addSmbiosStringProperty(element, structure, strings, 0x06, "PowerSupplyManufacturer", "PowerSupply Manufacturer");
  addSmbiosStringProperty(element, structure, strings, 0x07, "PowerSupplyRevisionLevel", "PowerSupply RevisonLevel");
  addByte(element, structure, 0x08, "FRUAccessMethod", "FRU Access Method");
  addByte(element, structure, 0x09, "FRUI2CBus", "FRU I2C Bus");
  addByte(element, structure, 0x0A, "FRUI2CAddress", "FRU I2C Address");
  addSmbiosElement(smbios, std::move(element));
}

void PrintBackplaneFruInfo(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Backplane FRU Info"), "SmbiosBackplaneFRU", 236);
  addByte(element, structure, 0x04, "I2CAddress", "I2C Address");
  addByte(element, structure, 0x05, "BoxNumber", "Box Number");
  addByte(element, structure, 0x07, "NvramId", "Nvram Id");
  addByte(element, structure, 0x09, "ExpanderWWID", "Expander WWID");
  addSmbiosElement(smbios, std::move(element));
}

void PrintSystemRackLocator(const std::uint8_t* structure, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("System Rack Locator"), "SystemRackLocator", 204);
  element.addNumberProperty("SystemRackLocatorHandle", getLocalizedString("System Rack Locator Handle"),
                            smbiosWord(structure, 0x02));
  addSmbiosStringProperty(element, structure, strings, 0x04, "RackName", "Rack Name");
  addSmbiosStringProperty(element, structure, strings, 0x05, "EnclosureName", "Enclosure Name");
  addSmbiosStringProperty(element, structure, strings, 0x06, "EnclosureModel", "Enclosure Model");
  addSmbiosStringProperty(element, structure, strings, 0x07, "EnclosureSystemBay", "Enclosure System Bay");
  addByte(element, structure, 0x08, "EnclosureSystemBayQuantity", "Enclosure System Bay Quantity");
  addByte(element, structure, 0x09, "EnclosureSystemBaysConsumedBySystem", "Enclosure System Bays Consumed By System");
  addSmbiosElement(smbios, std::move(element));
}

void PrintHoodSensorExtensions(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  static const char* const hoodStatusNames[] = {"Disabled", "Notify User", "Reserved", "Setup Password",
                                                "Hood Not Supported"};
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Hood Sensor Extensions"), "KorvaneHoodSensorExtensions207",
                     207);
  if (smbiosFieldWithin(structure, 0x04, 1))
    element.addStringTableProperty("HOODsensorstatus", getLocalizedString("Hood Sensor Status"), hoodStatusNames, 5,
                                   structure[0x04]);
  if (smbiosFieldWithin(structure, 0x05, 4)) {
    const std::uint32_t t = smbiosDword(structure, 0x05);
    // A packed time stamp; the seconds field (bits 3-0) counts two-second steps.
    const struct {
      const char* name;
      const char* caption;
      std::uint32_t value;
    } fields[] = {{"hood_year", "Year", (t >> 24) & 0x7F},    {"hood_month", "Month", (t >> 20) & 0x0F},
                  {"hood_day", "Day", (t >> 15) & 0x1F},      {"hood_hour", "Hour", (t >> 10) & 0x1F},
                  {"hood_minute", "Minute", (t >> 4) & 0x3F}, {"hood_second", "Second", (t & 0x0F) * 2}};
    for (const auto& field : fields)
      element.addNumberProperty(field.name, getLocalizedString(field.caption), field.value);
  }
  addSmbiosElement(smbios, std::move(element));
}

void PrintTpmInfo(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("TPM Info"), "TpmInfo", 224);
  addByte(element, structure, 0x04, "TpmStatus", "TPM Status");
  addSmbiosElement(smbios, std::move(element));
}

void PrintFactoryInformation(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Interesting Factory Information"), "vkFactInfo222", 222);
  addSmbiosElement(smbios, std::move(element));
}

void PrintShaftReplacementInfo(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, getLocalizedString("Shaft Replacement Information"),
                     "vkShaftReplacementInfo215", 215);
  addByte(element, structure, 0x05, "ECC Warranty Threshold Count for Errors L1&L2 cache",
          "ECC Warranty Threshold for Errors in L1/L2 cache per hr.");
  addSmbiosElement(smbios, std::move(element));
}
