#include "vm/smbios/smbiosdecoders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/xml/xmlobject.h"
#include "vm/hardware/dvm.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

using smbiostest::has;
using smbiostest::raw;
using smbiostest::table;
using smbiostest::value;
using smbiostest::walk;

XmlObject one(const std::string& structure, std::uint8_t major = 2, std::uint8_t minor = 8) {
  return walk(table(structure), major, minor);
}

std::string system(const std::string& fields, const char* length = "0x1B") {
  return std::string("<structure type='1' handle='0x0100' length='") + length + "'>" + fields + "</structure>";
}

TEST(SmbiosSystemInformation, FieldsFollowTheLengthAndTheVersion) {
  const std::string strings =
      "<string offset='4'>Korvane</string><string offset='5'>Calvorin Aster</string><string offset='6'>1</string>"
      "<string offset='7'>CLV0A4B2601</string>";
  const std::string later = "<byte offset='0x18' value='6'/><string offset='0x19'>SKU</string>"
                            "<string offset='0x1A'>Calvorin</string>";
  struct Case {
    const char* name;
    std::string structure;
    std::uint8_t major, minor;
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"SMBIOS 2.0 form", system(strings, "8"), 2, 0, {"manufacturer", "productName", "version", "serialNumber"}},
      {"2.3: no SKU or family", system(strings + later), 2, 3,
       {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "wakeType"}},
      {"3.0: all", system(strings + later), 3, 0,
       {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "wakeType", "skuNumber",
        "computerFamily"}},
      {"wake-up type 9 is left out", system(strings + "<byte offset='0x18' value='9'/>"), 2, 3,
       {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID"}},
      {"2.4 but cut before the SKU: fields past the area are absent", system(strings, "0x19"), 2, 4,
       {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "wakeType"}},
      {"cut inside the UUID", system(strings, "0x10"), 2, 8,
       {"manufacturer", "productName", "version", "serialNumber"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios = one(c.structure, c.major, c.minor);
    const XmlObject* s = smbios.selectNode("structure[@type='1']");
    ASSERT_NE(s, nullptr);
    std::vector<std::string> names;
    for (const XmlObject& p : s->getChildren()) names.push_back(p.getAttribute("name"));
    EXPECT_EQ(names, c.properties);
  }
}

TEST(SmbiosSystemInformation, SerialUuidAndWakeUpType) {
  const std::string uuid = "<bytes offset='8' hex='00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF'/>";
  struct Case {
    const char* name;
    std::string fields;
    std::uint8_t minor;
    const char* property;
    const char* expected;
  };
  const Case cases[] = {
      {"serial starting with a blank", "<string offset='7' hex='20 31 32 33'/>", 8, "serialNumber",
       "No Information Available"},
      {"serial starting with a dash", "<string offset='7'>-123</string>", 8, "serialNumber", "No Information Available"},
      {"serial", "<string offset='7'>CLV0A4B2601</string>", 8, "serialNumber", "CLV0A4B2601"},
      {"UUID from 2.6 on: first three fields little-endian", uuid, 6, "universalUniqueID",
       "33221100554477668899AABBCCDDEEFF"},
      {"UUID before 2.6 as stored", uuid, 5, "universalUniqueID", "00112233445566778899AABBCCDDEEFF"},
      {"UUID not present", "<byte offset='8' value='0xFF'/>", 8, "universalUniqueID", "UUID Not Present"},
      {"PCI PME#", "<byte offset='0x18' value='7'/>", 8, "wakeType", "PCI PME#"},
      {"power switch", "<byte offset='0x18' value='6'/>", 8, "wakeType", "Power Switch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios = one(system(c.fields), 2, c.minor);
    EXPECT_EQ(value(smbios, 1, c.property), c.expected);
  }
  EXPECT_EQ(raw(one(system(uuid)), 1, "universalUniqueID"), "0");
}

TEST(SmbiosBaseBoardAndChassis, TypesThroughTheirTables) {
  struct Case {
    int type;
    int code;
    const char* property;
    const char* expected;
    const char* rawCode;
  };
  const Case cases[] = {
      {2, 0x0A, "baseBoardType", "Motherboard", "10"},
      {2, 0x00, "baseBoardType", "Not available", "0"},
      {2, 0x0B, "baseBoardType", "Processor/Memory Module", "11"},
      {2, 0x0E, "baseBoardType", "Undetermined", "14"},
      {3, 0x97, "type", "Rack Mount Chassis", "23"},
      {3, 0x1E, "type", "Tablet", "30"},
      {3, 0x23, "type", "Mini PC", "35"},
      {3, 0x24, "type", "Stick PC", "36"},
      {3, 0x25, "type", "Undetermined", "37"},
      {3, 0x11, "type", "Main Server Chassis", "17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
    const std::string offset = c.type == 2 ? "0x0D" : "0x05";
    XmlObject smbios = one("<structure type='" + std::to_string(c.type) + "' handle='0x0200' length='0x0F'><byte offset='" +
                           offset + "' value='" + std::to_string(c.code) + "'/></structure>");
    EXPECT_EQ(value(smbios, c.type, c.property), c.expected);
    EXPECT_EQ(raw(smbios, c.type, c.property), c.rawCode);
  }
  // The chassis serial number is trimmed; the board's location is read; a board cut at 0Ch has no type.
  XmlObject chassis = one("<structure type='3' handle='0x0300' length='0x09'><string offset='7' hex='20 09 53 4E 31 20 0D 0A'/></structure>");
  EXPECT_EQ(value(chassis, 3, "serialNumber"), "SN1");
  XmlObject board = one("<structure type='2' handle='0x0200' length='0x0D'><string offset='0x0A'>Bay 1</string>"
                        "<byte offset='0x0C' value='0'/></structure>");
  EXPECT_EQ(value(board, 2, "chassisLocation"), "Bay 1");
  EXPECT_FALSE(has(board, 2, "baseBoardType"));
}

std::string bios(std::uint32_t characteristics, int extension1, int extension2, const char* length = "0x18",
                 const std::string& more = "") {
  return "<structure type='0' handle='0x0000' length='" + std::string(length) + "'><dword offset='0x0A' value='" +
         std::to_string(characteristics) + "'/><byte offset='0x12' value='" + std::to_string(extension1) +
         "'/><byte offset='0x13' value='" + std::to_string(extension2) + "'/>" + more + "</structure>";
}

TEST(SmbiosBiosInformation, SizeCharacteristicsAndExtensionBytes) {
  struct Case {
    const char* name;
    std::string structure;
    std::uint8_t minor;
    std::vector<std::pair<std::string, std::string>> properties;  // name, value in order (characteristics skipped)
  };
  const Case cases[] = {
      {"ROM size 0, 2.3", bios(0x4F9DE90, 0x83, 0x01, "0x18", "<byte offset='9' value='0'/>"), 3,
       {{"size", "64K Bytes"},
        {"characteristicBytes", "0x4F9DE90h"},
        {"characteristicBytesExtension", "0083h"},
        {"characteristicBytesExtension", "0001h"},
        {"bioscharacteristics", ""},
        {"vendor", "Not available"},
        {"biosVersion", "Not available"},
        {"biosReleaseDate", "Not available"}}},
      {"2.2 has no extension properties", bios(0, 0, 0, "0x18", "<byte offset='9' value='0xFF'/>"), 2,
       {{"size", "16384K Bytes"},
        {"characteristicBytes", "0x0h"},
        {"bioscharacteristics", ""},
        {"vendor", "Not available"},
        {"biosVersion", "Not available"},
        {"biosReleaseDate", "Not available"}}},
      {"not supported", bios(8, 0, 0, "0x18", "<string offset='4'>Korvane</string>"), 7,
       {{"size", "64K Bytes"},
        {"characteristicBytes", "0x8h"},
        {"characteristicBytesExtension", "0000h"},
        {"characteristicBytesExtension", "0000h"},
        {"bioscharacteristics", "Not Supported"},
        {"vendor", "Korvane"},
        {"biosVersion", "Not available"},
        {"biosReleaseDate", "Not available"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios = one(c.structure, 2, c.minor);
    const XmlObject* s = smbios.selectNode("structure[@type='0']");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getAttribute("name"), "biosInfo0000");
    std::vector<std::pair<std::string, std::string>> got;
    for (const XmlObject& p : s->getChildren())
      got.emplace_back(p.getAttribute("name"), p.getName() == "structure" ? "" : p.getAttribute("value"));
    EXPECT_EQ(got, c.properties);
  }
}

TEST(SmbiosBiosInformation, CharacteristicBits) {
  const std::string path = "structure[@type='0']/structure[@name='bioscharacteristics']";
  struct Case {
    const char* name;
    std::uint32_t dword;
    int extension1, extension2;
    std::vector<std::string> yes;  // every other bit property reads "No"
  };
  const Case cases[] = {
      {"ISA and ACPI", 0x10, 0x01, 0, {"isa_support", "acpi_support"}},
      {"bits 0-2 and 32-63 change nothing", 0x07, 0, 0xF8, {}},
      {"shadowing allowed, CGA, NEC PC-98", 0xC0001000u, 0, 0, {"bios_shadowing", "cga_video_support", "nec_pc98_support"}},
      {"extension bits 8-10", 0, 0, 0x07, {"bios_boot_specs_support", "network_boot_support", "target_distribution_support"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject smbios = one(bios(c.dword, c.extension1, c.extension2, "0x18", "<dword offset='0x0E' value='0xFFFFFFFF'/>"));
    const XmlObject* e = smbios.selectNode(path);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->attributeList().size(), 2u);
    EXPECT_EQ(e->getAttribute("caption"), "Characteristics");
    ASSERT_EQ(e->childCount(), 39u);
    EXPECT_EQ(e->getChildren().front().getAttribute("name"), "isa_support");
    EXPECT_EQ(e->getChildren().back().getAttribute("name"), "target_distribution_support");
    for (const XmlObject& p : e->getChildren()) {
      const std::string name = p.getAttribute("name");
      const bool set = std::find(c.yes.begin(), c.yes.end(), name) != c.yes.end();
      if (name == "bios_shadowing")
        EXPECT_EQ(p.getAttribute("value"), set ? "Allowed" : "Not Allowed");
      else
        EXPECT_EQ(p.getAttribute("value"), set ? "Yes" : "No") << name;
    }
  }
  // The path the ACPI check uses.
  XmlObject smbios = one(bios(0x10, 1, 0));
  EXPECT_EQ(smbios.getValue("structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/@value"),
            "Yes");
  // The 2.0 form ends at 12h: no extension bits come from the string set.
  XmlObject old = one("<structure type='0' handle='0' length='0x12'><dword offset='0x0A' value='0'/>"
                      "<string offset='4'>\x01\x01</string></structure>", 2, 0);
  EXPECT_EQ(old.getValue(path + "/property[@name='acpi_support']/@value"), "No");
}

class SmbiosOemStructures : public ::testing::Test {
 protected:
  void TearDown() override { factory(false); }
  // The process's configuration, loaded once, then switched in place.
  static void factory(bool on) {
    dvmLoadDiagConfig();
    dvmDiagConfig().parseXml(on ? "<diagConfig><factory/></diagConfig>" : "<diagConfig/>");
  }
};

TEST_F(SmbiosOemStructures, OtherRomInfoFollowsItsLength) {
  const std::string fields = "<byte offset='4' value='1'/><string offset='5'>02/10/2025</string>"
                             "<string offset='6'>01/20/2024</string><string offset='7'>rom.bin</string>"
                             "<string offset='8'>03/01/2025</string><string offset='9'>0.0</string>";
  struct Case {
    const char* length;
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"0x08", {"Length", "RedROMInstalled", "RedRomDate", "BootBlockRomDate"}},
      {"0x09", {"Length", "RedROMInstalled", "RedRomDate", "BootBlockRomDate", "OemBinaryFilename", "OemBinaryDate"}},
      {"0x0A",
       {"Length", "RedROMInstalled", "RedRomDate", "BootBlockRomDate", "OemBinaryFilename", "OemBinaryDate",
        "PowerPicRevision"}},
      {"0x05", {"Length", "RedROMInstalled"}},
  };
  factory(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    XmlObject smbios = one("<structure type='193' handle='0xC100' length='" + std::string(c.length) + "'>" +
                           (std::string(c.length) == "0x05" ? "<byte offset='4' value='1'/>" : fields) + "</structure>");
    std::vector<std::string> names;
    for (const XmlObject& p : smbios.selectNode("structure")->getChildren()) names.push_back(p.getAttribute("name"));
    EXPECT_EQ(names, c.properties);
  }
  XmlObject smbios = one("<structure type='193' handle='0xC100' length='0x0A'>" + fields + "</structure>");
  EXPECT_EQ(value(smbios, 193, "PowerPicRevision"), "Not Available");
  EXPECT_EQ(value(smbios, 193, "Length"), "10");
  EXPECT_EQ(value(smbios, 193, "RedRomDate"), "02/10/2025");
}

TEST_F(SmbiosOemStructures, ProgrammableLogicRevisionsOnlyInTheFactory) {
  auto rom = [](const char* length) {
    return "<structure type='193' handle='0xC100' length='" + std::string(length) +
           "'><word offset='0x0C' value='0x0103'/><string offset='0x17'>PAL B</string>"
           "<word offset='0x14' value='0x0200'/><string offset='0x1B'>PAL F</string></structure>";
  };
  struct Case {
    bool factoryMode;
    const char* length;
    std::vector<std::pair<std::string, std::string>> pals;  // name, caption + value
  };
  const Case cases[] = {
      {true, "0x1C", {{"PALRevision2", "PAL B=0x03"}, {"PALRevision6", "PAL F=0x00"}}},
      {false, "0x1C", {}},
      {true, "0x1D", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.factoryMode ? "factory " : "") + c.length);
    factory(c.factoryMode);
    XmlObject smbios = one(rom(c.length));
    std::vector<std::pair<std::string, std::string>> got;
    for (const XmlObject& p : smbios.selectNode("structure")->getChildren())
      if (p.getAttribute("name").rfind("PALRevision", 0) == 0)
        got.emplace_back(p.getAttribute("name"), p.getAttribute("caption") + "=" + p.getAttribute("value"));
    EXPECT_EQ(got, c.pals);
  }
  factory(false);
}

TEST(SmbiosSuperIo, FlagsOfTheLowFourBits) {
  XmlObject smbios = one("<structure type='194' handle='0xC200' length='5'><byte offset='4' value='0xF5'/></structure>");
  EXPECT_EQ(value(smbios, 194, "SerialAEnabled"), "Enabled");
  EXPECT_EQ(value(smbios, 194, "SerialBEnabled"), "Disabled");
  EXPECT_EQ(value(smbios, 194, "ParallelEnabled"), "Enabled");
  EXPECT_EQ(value(smbios, 194, "FloppyEnabled"), "Disabled");
}

TEST(SmbiosServerSystemId, TheIdFollowsAFiveCharacterPrefix) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"KVSYS0A4B", "0A4B"},
      {"KVSYS0123456789ABCDEF", "0123456789A"},
      {"KVSYS0A4", "0A4"},
      {"KVSYS", "Not available"},
      {"KVS", "Not available"},  // too short for the prefix: no id, and the walk goes on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlObject smbios = walk(table("<structure type='195' handle='0xC300' length='5'><string offset='4'>" +
                                  std::string(c.text) + "</string></structure><structure type='127' handle='0x7F00'/>"));
    EXPECT_EQ(value(smbios, 195, "ServerSystemID"), c.expected);
    EXPECT_NE(smbios.selectNode("structure[@type='127']"), nullptr);
    EXPECT_NE(smbios.selectNode("structure[@type='195' @name='ServerSystemIDC300']"), nullptr);
  }
}

}  // namespace
