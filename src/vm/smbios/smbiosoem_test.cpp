// The maker's OEM structures: what other parts read from the document, held to dmidecode's bytes,
// and the decoders' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "platform/firmware/smbios_firmware.h"
#include "vm/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/smbios/smbiosdecoders.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using smbiostest::has;
using smbiostest::raw;
using smbiostest::value;

// Runs structure XML through the table builder and the decoders, giving the document that results.
// The text may hold several structures one after another, as the supply pairing test does.
XmlObject one(const std::string& structure) { return smbiostest::walk(smbiostest::table(structure)); }

// Builds one structure whose handle is the type's two hex digits followed by 00, so type 197 gets
// C500h. Tests of a structure's own handle rely on this, and two structures of one type made here
// share a handle. The length is passed as text and apart from the fields, so a case can declare a
// structure that ends before a field.
std::string oem(int type, const std::string& length, const std::string& fields) {
  return "<structure type='" + std::to_string(type) + "' handle='0x" + formatString("%02X", type) + "00' length='" +
         length + "'>" + fields + "</structure>";
}

// The process's document built from the default machine's table.
XmlObject defaultDocument(const testsupport::TempDir& dir) {
  dmidecode::writeBytes(dir.file("smbios.bin"), smbiostest::defaultDump("2.8"));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the firmware is loaded from the directory.
  std::ofstream(dir.file("machine.xml")) << "<machine><smbios file='smbios.bin'/></machine>";
  vm::installMachineHardware();
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir.path));
  // Reset before the read so that a document built for an earlier test cannot answer for this
  // table, and again afterwards, with the firmware unset, so that this one does not reach the next
  // test.
  vm::detail::resetSmbiosForTests();
  XmlObject smbios = GetSmbiosXml();
  vm::detail::resetSmbiosForTests();
  platform::setSmbiosFirmware(nullptr);
  return smbios;
}

// A missing property gives the empty string, just as an empty one does. Comparing with a non-empty
// text therefore fails in both cases, but absence itself has to be tested with has().
std::string propertyValue(const XmlObject& structure, const std::string& name) {
  return structure.getValue("property[@name='" + name + "']/@value", "");
}

// Keeps the document's order and any repeated names, since the order is what the caller compares.
std::vector<std::string> propertyNames(const XmlObject& structure) {
  std::vector<std::string> names;
  for (const XmlObject& p : structure.getChildren()) names.push_back(p.getAttribute("name"));
  return names;
}

// GoogleTest makes a new fixture object for each test, so no two tests share these directories or
// the files that defaultDocument writes into them.
class SmbiosOemReaders : public ::testing::Test {
 protected:
  testsupport::TempWriteDir writeDir_{"smbiosoemwrite"};
  testsupport::TempDir dir_{"smbiosoem"};
};

// Each reader's path and filter on the default table, and what it finds.
TEST_F(SmbiosOemReaders, EveryNameIsFoundWhereItsReaderLooks) {
  const XmlObject smbios = defaultDocument(dir_);
  // The path may carry its conditions in brackets, or the filter may hold them beside a bare path.
  // Both forms appear below because readers use both, and both must select the same kind of node.
  struct Case {
    const char* path;
    const char* filter;
    const char* property;
    const char* expected;
  };
  // Expected values are the exact text a reader gets, so the number base is part of the check: the
  // power figure is hex with an "h", while handles in type 202 are decimal, 4352 for 1100h and
  // 51712 for the structure's own CA00h.
  const Case cases[] = {
      {"structure[@type='216' $firmwareType='systemROM']", "", "firmwareName", "System ROM"},
      {"structure[@type='216' $firmwareType='systemROM']", "", "firmwareVersion", "03/14/2025"},
      {"structure[@type='216' $firmwareType='systemROM']", "", "additionalFirmwareVersion", "2.14"},
      {"structure[@type='216' $firmwareType='redundantSystemROM']", "", "firmwareVersion", "02/10/2025"},
      {"structure", "@type='216' $firmwareType='powerManagementControllerFirmware'", "firmwareVersion", "1.4"},
      {"structure[@type='219']", "", "oVam", "Supported"},
      {"structure[@type='219']", "", "UEFIBootOnly", "Supported"},
      {"structure[@type='210']", "", "Power usage", "01A4h"},
      {"structure[@type='208']", "", "ddrDualChannelMemory", "1"},
      {"structure[@type='228' $SegmentInformation='4']", "", "SegmentNumber", "5"},
      {"structure[@type='228' $SegmentInformation='1']", "", "SegmentNumber", "3"},
      {"structure[@type='228' $SegmentInformation='1']", "", "I2CMuxType", "1"},
      {"structure[@type='228' $SegmentInformation='1']", "", "I2CMuxAddress", "224"},
      {"structure[@type='228' $SegmentInformation='1']", "", "ParentSegment", "0"},
      {"structure[@type='224']", "", "TpmStatus", "1"},
      {"structure[@type='209']", "", "numberOfEmbeddedNICs", "2"},
      {"structure[@type='209']", "", "macMacAdr", "00-1A-4B-0A-4B-20"},
      {"structure[@type='202' $KorvaneMemoryLocationType17Handle='4352']", "", "KorvaneMemoryLocationHandle", "51712"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.filter + " " + c.property);
    const XmlObject* s = smbios.selectNode(c.path, c.filter);
    // The pointer is used on the next line, so a missing structure has to end the test here.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(propertyValue(*s, c.property), c.expected);
  }
  // The boot pair's other half is absent, not "Not Supported"; the power figure reads as hex.
  EXPECT_FALSE(has(smbios, 219, "bothUEFILegacyBoot"));
  // With base 16, stoul stops at the trailing "h", so "01A4h" gives 256 + 160 + 4 = 420.
  EXPECT_EQ(std::stoul(value(smbios, 210, "Power usage"), nullptr, 16), 420u);
  // Exactly one discovery bus; the firmware list has one system ROM.
  EXPECT_EQ(smbios.selectNodes("structure[@type='228' $SegmentInformation='4']").size(), 1u);
  // The lookups above take a single match and would pass with duplicates present, so the number of
  // matches is checked separately.
  EXPECT_EQ(smbios.selectNodes("structure[@type='216' $firmwareType='systemROM']").size(), 1u);
  // The segment map in its readers' order.
  const XmlObject* segment = smbios.selectNode("structure[@type='228']");
  ASSERT_NE(segment, nullptr);
  // The order is not that of the offsets: SegmentInformation, from 0Ch, comes second, ahead of the
  // fields from 05h and 06h. Sorting the decoder's output by offset would break this comparison.
  EXPECT_EQ(propertyNames(*segment), (std::vector<std::string>{"SegmentNumber", "SegmentInformation", "I2CMuxAddress",
                                                               "ParentSegment", "I2CMuxType"}));
}

// The n-th supply record names the n-th type-39 structure by its handle attribute's text, and gives its
// FRU EEPROM's bus and address in decimal.
TEST_F(SmbiosOemReaders, SupplyRecordsPairWithThePowerSupplies) {
  const XmlObject smbios = defaultDocument(dir_);
  const auto records = smbios.selectNodes("structure[@type='230']");
  // The loop indexes the two-element arrays below by record, so a different number of records must
  // stop the test first.
  ASSERT_EQ(records.size(), 2u);
  const char* const handles[] = {"2700h", "2701h"};
  // The EEPROM addresses in decimal: 160 is A0h and 162 is A2h.
  const char* const addresses[] = {"160", "162"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(propertyValue(*records[i], "PowerSupplyHandle"), handles[i]);
    EXPECT_EQ(propertyValue(*records[i], "FRUI2CBus"), "3");
    EXPECT_EQ(propertyValue(*records[i], "FRUI2CAddress"), addresses[i]);
  }
  // Once the table lists its supplies, each pairs with its record.
  const auto supplies = smbios.selectNodes("structure[@type='39']");
  // A table without type-39 structures is accepted here, and the built table further down still
  // exercises the pairing.
  if (!supplies.empty()) {
    // The pairing is by position, so it means something only when both lists have the same length.
    ASSERT_EQ(supplies.size(), records.size());
    for (std::size_t i = 0; i < supplies.size(); ++i)
      EXPECT_EQ(supplies[i]->getAttribute("handle"), propertyValue(*records[i], "PowerSupplyHandle"));
  }

  // The same pairing the reader makes, over a table of two supplies and their records.
  const XmlObject pair =
      one("<structure type='39' handle='0x0030' length='0x10'/><structure type='39' handle='0x0031' length='0x10'/>" +
          oem(230, "0x0B", "<word offset='4' value='0x0030'/><bytes offset='8' hex='01 03 A4'/>") +
          oem(230, "0x0B", "<word offset='4' value='0x0031'/><bytes offset='8' hex='01 03 A6'/>"));
  // Both type-230 records carry the handle E600h, because oem() derives it from the type. What
  // tells them apart is the word at 04h, which holds the supply's handle.
  const auto types39 = pair.selectNodes("structure[@type='39']");
  const auto types230 = pair.selectNodes("structure[@type='230']");
  ASSERT_EQ(types39.size(), 2u);
  ASSERT_EQ(types230.size(), 2u);
  // Both sides are compared as text, so the decoder must write the supply's handle in the same
  // form as the handle attribute, digits and suffix included.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(types39[i]->getAttribute("handle"), propertyValue(*types230[i], "PowerSupplyHandle"));
  // The last of the three bytes from 08h is the address, and A6h is 166.
  EXPECT_EQ(propertyValue(*types230[1], "FRUI2CAddress"), "166");
}

// The memory inventory takes the type-17 handle of each DIMM's I2C record from characters 18-22 of its
// raw dump's first line.
TEST_F(SmbiosOemReaders, DimmRecordsNameTheirMemoryDevicesInTheRawDump) {
  const XmlObject smbios = defaultDocument(dir_);
  const auto mappings = smbios.selectNodes("structure[@type='227']");
  const auto locations = smbios.selectNodes("structure[@type='202']");
  // The loop below walks both lists with one index, so both counts are asserted before it starts.
  ASSERT_EQ(mappings.size(), 16u);
  ASSERT_EQ(locations.size(), 16u);
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    SCOPED_TRACE(i);
    // The first property of a raw dump is its first line. Each byte takes three characters there,
    // two digits and a space, so byte k starts at character 3k.
    const std::string first = mappings[i]->getChildren().at(0).getAttribute("value");
    // The highest character read below is number 22, so the line needs at least 23.
    ASSERT_GE(first.size(), 23u);
    // The handle is a little-endian word in bytes 6 and 7, at characters 18 and 21. The high byte
    // is taken first, so "00 11" in the dump becomes "1100h".
    const std::string handle = std::string{first[21], first[22], first[18], first[19]} + "h";
    // Eight DIMMs per processor; processor 2's handles start at 1110h.
    const std::size_t device = (i < 8 ? 0x1100 : 0x1108) + i;
    // For i = 7 the number is 1100h + 7 = 1107h. For i = 8 it is 1108h + 8 = 1110h, which makes
    // the jump between the processors, and the last DIMM is 1117h.
    EXPECT_EQ(handle, formatString("%04zXh", device));
    // Type 202 gives the same handle in decimal, so the first location reads "4352". This also
    // ties the n-th location to the n-th I2C record.
    EXPECT_EQ(propertyValue(*locations[i], "KorvaneMemoryLocationType17Handle"), std::to_string(device));
    // Once the table lists its memory devices, each record names one of them.
    if (smbios.selectNode("structure[@type='17']")) {
      // The rebuilt text is used directly as the attribute to search for, so it needs the same
      // four digits and "h" that the document writes.
      EXPECT_NE(smbios.selectNode("structure[@type='17' @handle='" + handle + "']"), nullptr) << handle;
    }
  }
  // The same for the processors of the OEM processor records.
  if (smbios.selectNode("structure[@type='4']"))
    for (const XmlObject* processor : smbios.selectNodes("structure[@type='197']")) {
      // This property is already in the handle attribute's form and goes into the query without
      // conversion, unlike the decimal handle of type 202.
      const std::string handle = propertyValue(*processor, "KorvaneProcessorInformationType4Handle");
      EXPECT_NE(smbios.selectNode("structure[@type='4' @handle='" + handle + "']"), nullptr) << handle;
    }
}

// ---- Our values against dmidecode's bytes ----

enum class As {
  // The whole number when the row's bit is 0, otherwise the three bits that start at that bit.
  // LcdRevision uses the second form.
  Decimal,
  // Bits 1 to 3 of the byte, compared with the "raw" attribute because the value is a caption such
  // as "4x16 LCD".
  LcdType,
  HexWord,
  HexDword,
  // The byte is a string number, and the text it refers to is expected.
  String,
  // A code whose value is a descriptive text. The number in the "raw" attribute is compared, so
  // the wording is left to the edge cases.
  Code,
  // Flag, YesNo and Enabled test one bit in the same way and differ in the pair of words they
  // expect.
  Flag,
  YesNo,
  Enabled,
  // A string number like String, but what is expected is the part of the text after its first five
  // characters.
  SystemId,
  // Device and Function split one byte: the upper five bits and the lower three. 1Ah is device 3,
  // function 2.
  Device,
  Function,
  // Six bytes as two-digit hex joined by dashes, in the order in which they are stored.
  Mac,
  HandleText
};

// One row of the independent description that the decoders are held to: where a property's bytes
// lie and how they are written. The rows must not be derived from the decoders, or an error would
// appear on both sides and go unnoticed.
struct Field {
  int type;
  const char* property;
  // Counted from the start of the structure, header included, which is why a row for the
  // structure's own handle uses 02h.
  std::size_t offset;
  // Widths up to 4 are read as one little-endian number. The 6 of a MAC address is handled byte by
  // byte.
  std::size_t width;
  As as;
  // Enabled reads it as well, and for Decimal a non-zero bit selects a three-bit field.
  unsigned bit = 0;        // Flag and YesNo
  // Zero means a field that occurs once, and then just the first property of the name is compared.
  std::size_t stride = 0;  // the n-th property of the name is at offset + n * stride
};

// Written from the structures' layouts, one row per field.
const std::vector<Field> oemFields = {
    {193, "RedROMInstalled", 0x04, 1, As::Decimal},
    {193, "RedRomDate", 0x05, 1, As::String},
    {193, "BootBlockRomDate", 0x06, 1, As::String},
    {193, "PowerPicRevision", 0x09, 1, As::String},
    {194, "SerialAEnabled", 0x04, 1, As::Enabled, 0},
    {195, "ServerSystemID", 0x04, 1, As::SystemId},
    {194, "SerialBEnabled", 0x04, 1, As::Enabled, 1},
    {194, "ParallelEnabled", 0x04, 1, As::Enabled, 2},
    {194, "FloppyEnabled", 0x04, 1, As::Enabled, 3},
    {216, "firmwareType", 0x04, 2, As::Code},
    {216, "firmwareName", 0x06, 1, As::String},
    {219, "wattwardstatic", 0x04, 1, As::Flag, 0},
    {219, "wattwarddynamic", 0x04, 1, As::Flag, 1},
    {219, "oslevelpowermanagement", 0x04, 1, As::Flag, 2},
    {219, "xmcPstatemonitoring", 0x04, 1, As::Flag, 3},
    {219, "oVam", 0x10, 1, As::Flag, 0},
    {212, "VXQ 64 bit Service Info", 0x04, 4, As::HexDword},
    {212, "VXQ 64 bit Service Addr. Hi", 0x08, 4, As::HexDword},
    {212, "VXQ 64 bit Service Addr. Lo", 0x0C, 4, As::HexDword},
    {212, "VXQ 64 bit length", 0x10, 4, As::HexDword},
    {212, "VXQ 64 bit code entry offset", 0x14, 4, As::HexDword},
    {213, "Misc. Control", 0x04, 1, As::Code},
    {213, "Storage Type", 0x05, 1, As::Code},
    {213, "Pointer to EV Log size", 0x06, 4, As::HexDword},
    {213, "EV Log Start", 0x0A, 4, As::HexDword},
    {213, "Pointer to EV Status Word", 0x0E, 4, As::HexDword},
    {214, "SMBIOS214StorageType", 0x06, 1, As::Code},
    {203, "majorVersion", 0x04, 1, As::Decimal, 0, 2},
    {203, "minorVersion", 0x05, 1, As::Decimal, 0, 2},
    {205, "NumberOfRomImages", 0x05, 1, As::Decimal},
    {205, "AddressHigh", 0x0A, 4, As::HexDword, 0, 16},
    {205, "AddressLow", 0x0E, 4, As::HexDword, 0, 16},
    {205, "Length", 0x12, 4, As::HexDword, 0, 16},
    {201, "version", 0x04, 1, As::Decimal},
    {201, "AddressHigh", 0x05, 4, As::HexDword},
    {201, "AddressLow", 0x09, 4, As::HexDword},
    {196, "LCDType", 0x04, 1, As::LcdType},
    {196, "LcdRevision", 0x04, 1, As::Decimal, 4},
    {197, "KorvaneProcessorInformationHandle", 0x02, 2, As::HexWord},
    {197, "KorvaneProcessorInformationType4Handle", 0x04, 2, As::HexWord},
    {197, "KorvaneProcessorAPICId", 0x06, 1, As::Decimal},
    {197, "KorvaneProcessorOEMStatus", 0x07, 1, As::Code},
    {197, "KorvaneProcessorPhysicalSlotDesignator", 0x08, 1, As::Decimal},
    {197, "KorvaneProcessorPhysicalSocketDesignator", 0x09, 1, As::Decimal},
    {220, "SMBIOS220numberoflogicalprocessors", 0x04, 1, As::Decimal},
    {220, "SMBIOS220apicid", 0x05, 1, As::Decimal, 0, 5},
    {220, "SMBIOS220_197handle", 0x06, 2, As::HexWord, 0, 5},
    {220, "SMBIOS220core", 0x08, 1, As::Decimal, 0, 5},
    {220, "SMBIOS220thread", 0x09, 1, As::Decimal, 0, 5},
    {211, "tcontrolvalue", 0x06, 1, As::Decimal},
    {199, "PatchID", 0x04, 4, As::HexDword, 0, 12},
    {199, "PatchDate", 0x08, 4, As::HexDword, 0, 12},
    {199, "PatchCPUID", 0x0C, 4, As::HexDword, 0, 12},
    {198, "PowerOnPasswordSupported", 0x04, 1, As::YesNo, 0},
    {198, "NetworkServerModeSupported", 0x04, 1, As::YesNo, 1},
    {198, "FloppyBootDisableSupported", 0x04, 1, As::YesNo, 2},
    {198, "QuickBlankSupported", 0x04, 1, As::YesNo, 3},
    {198, "QuickLockSupported", 0x04, 1, As::YesNo, 4},
    {198, "ECCErrorThreshold", 0x06, 2, As::Decimal},
    {198, "ECCWarrantyThresholdInterval", 0x08, 2, As::Decimal},
    {198, "SystemType", 0x0A, 1, As::Code},
    {210, "Power usage", 0x04, 2, As::HexWord},
    {210, "Power Usage Low Pstate", 0x06, 2, As::HexWord},
    {210, "Power Usage High PROCHOT", 0x08, 2, As::HexWord},
    {210, "Power Usage Low PROCHOT", 0x0A, 2, As::HexWord},
    {200, "SpdByteOffset", 0x06, 1, As::Decimal, 0, 2},
    {200, "SpdByteData", 0x07, 1, As::Decimal, 0, 2},
    {202, "KorvaneMemoryLocationHandle", 0x02, 2, As::Decimal},
    {202, "KorvaneMemoryLocationType17Handle", 0x04, 2, As::Decimal},
    {202, "KorvaneMemoryLocationPhysicalSocketDesignator", 0x07, 1, As::Decimal},
    {206, "DIMMstatus", 0x06, 1, As::Code},
    {208, "ddrDualChannelMemory", 0x04, 1, As::Decimal},
    {209, "macDev", 0x04, 1, As::Device, 0, 8},
    {209, "macFcn", 0x04, 1, As::Function, 0, 8},
    {209, "macBus", 0x05, 1, As::Decimal, 0, 8},
    {209, "macMacAdr", 0x06, 6, As::Mac, 0, 8},
    {221, "macDev", 0x04, 1, As::Device, 0, 8},
    {221, "macFcn", 0x04, 1, As::Function, 0, 8},
    {221, "macBus", 0x05, 1, As::Decimal, 0, 8},
    {221, "macMacAdr", 0x06, 6, As::Mac, 0, 8},
    {228, "SegmentNumber", 0x04, 1, As::Decimal},
    {228, "SegmentInformation", 0x0C, 1, As::Decimal},
    {228, "I2CMuxAddress", 0x06, 1, As::Decimal},
    {228, "ParentSegment", 0x0B, 1, As::Decimal},
    {228, "I2CMuxType", 0x05, 1, As::Decimal},
    {230, "PowerSupplyHandle", 0x04, 2, As::HandleText},
    {230, "PowerSupplyManufacturer", 0x06, 1, As::String},
    {230, "PowerSupplyRevisionLevel", 0x07, 1, As::String},
    {230, "FRUAccessMethod", 0x08, 1, As::Decimal},
    {230, "FRUI2CBus", 0x09, 1, As::Decimal},
    {230, "FRUI2CAddress", 0x0A, 1, As::Decimal},
    {236, "I2CAddress", 0x04, 1, As::Decimal},
    {236, "BoxNumber", 0x05, 1, As::Decimal},
    {236, "NvramId", 0x07, 1, As::Decimal},
    {236, "ExpanderWWID", 0x09, 1, As::Decimal},
    {204, "SystemRackLocatorHandle", 0x02, 2, As::Decimal},
    {204, "RackName", 0x04, 1, As::String},
    {204, "EnclosureName", 0x05, 1, As::String},
    {204, "EnclosureModel", 0x06, 1, As::String},
    {204, "EnclosureSystemBay", 0x07, 1, As::String},
    {204, "EnclosureSystemBayQuantity", 0x08, 1, As::Decimal},
    {204, "EnclosureSystemBaysConsumedBySystem", 0x09, 1, As::Decimal},
    {207, "HOODsensorstatus", 0x04, 1, As::Code},
    {224, "TpmStatus", 0x04, 1, As::Decimal},
    {215, "ECC Warranty Threshold Count for Errors L1&L2 cache", 0x05, 1, As::Decimal},
};

// Types shown as their raw bytes.
const int rawDumpTypes[] = {227, 234};

// Gives the text that the document should hold for one field, worked out from the record's bytes
// alone. The attribute to compare it with is returned through the last parameter and is set before
// the first return, so the caller can rely on it for a field past the end too.
std::string expectedText(const Field& f, const dmidecode::Record& r, std::size_t offset, std::string& attribute) {
  attribute = f.as == As::Code || f.as == As::LcdType ? "raw" : "value";
  // A property shown for bytes that the structure does not have is an error. This text matches no
  // value a decoder writes, so the field is reported as a difference.
  if (offset + f.width > r.data.size()) return "(past the structure)";
  std::uint32_t n = 0;
  // Runs from the highest byte down to build a little-endian number: 24 56 36 34 becomes
  // 34365624h. For wider fields n stays 0, because the MAC case reads the bytes itself.
  for (std::size_t i = f.width; i-- > 0;) n = n << 8 | (f.width <= 4 ? r.data[offset + i] : 0);
  switch (f.as) {
    case As::Decimal:
      // 93h with bit 4 gives 9 after the shift and 1 after the mask. Bit 0 means the whole value,
      // so a three-bit field at the bottom of a byte cannot be described this way.
      return std::to_string(f.bit ? (n >> f.bit) & 0x07 : n);
    case As::Code:
      return std::to_string(n);
    case As::LcdType:
      // 93h shifted right by one is 49h, and its low three bits give type 1.
      return std::to_string((n >> 1) & 0x07);
    case As::HexWord:
      return formatString("%04Xh", n);
    case As::HandleText:
      return formatString("%04Xh", n);
    case As::HexDword:
      return formatString("%08Xh", n);
    case As::String:
      // String numbers start at 1 and 0 means no string. A number beyond the record's strings is
      // expected to read the same as none, and the order of the tests keeps n - 1 inside the list.
      return n == 0 || n > r.strings.size() ? "Not available" : r.strings[n - 1];
    case As::Flag:
      return (n >> f.bit) & 1 ? "Supported" : "Not Supported";
    case As::YesNo:
      return (n >> f.bit) & 1 ? "Yes" : "No";
    case As::SystemId:
      // A text of five characters or fewer has nothing after its prefix and counts as missing. As
      // the tests run left to right, the string is looked at only after its number is known to be
      // good.
      return n == 0 || n > r.strings.size() || r.strings[n - 1].size() <= 5 ? "Not available"
                                                                            : r.strings[n - 1].substr(5, 11);
    case As::Enabled:
      return (n >> f.bit) & 1 ? "Enabled" : "Disabled";
    case As::Device:
      return std::to_string(n >> 3);
    case As::Function:
      return std::to_string(n & 7);
    case As::Mac: {
      std::string text;
      // The dash goes in front of every byte but the first, so 00 1A 4B 0A 4B 20 gives
      // "00-1A-4B-0A-4B-20".
      for (std::size_t i = 0; i < 6; ++i) text += formatString(i ? "-%02X" : "%02X", r.data[offset + i]);
      return text;
    }
  }
  // Each enumerator returns from the switch, so this line is reached only by a value outside the
  // enum.
  return "";
}

// Every difference between our document and dmidecode's bytes, through the map; empty when they agree.
std::vector<std::string> differences(const XmlObject& ours, const dmidecode::Output& theirs,
                                     const std::vector<Field>& map) {
  // Differences are collected as text and not asserted here, because one test wants none while
  // another requires some. The walk starts from our structures, so one that is missing from our
  // document is not seen here, and the caller compares the counts.
  std::vector<std::string> found;
  for (const XmlObject& s : ours.getChildren()) {
    const int type = std::stoi(s.getAttribute("type"));
    // Records are matched by handle and not by position. The handle must therefore be unique
    // within a dump, which holds for the fixture table because it has one structure of each type.
    // The "h" after the digits ends the conversion.
    const dmidecode::Record* r =
        theirs.byHandle(static_cast<std::uint16_t>(std::stoul(s.getAttribute("handle"), nullptr, 16)));
    const std::string where = formatString("type %d handle %s", type, s.getAttribute("handle").c_str());
    // Without a record there are no bytes to compare with, so the structure is reported once and
    // skipped.
    if (!r) {
      found.push_back(where + ": not in dmidecode's output");
      continue;
    }
    // These types have no rows in the map and would pass unchecked if they fell through to the
    // field comparison below.
    if (std::find(std::begin(rawDumpTypes), std::end(rawDumpTypes), type) != std::end(rawDumpTypes)) {
      // Line by line: eight bytes each, "--" past the area.
      std::size_t line = 0;
      for (const XmlObject& p : s.getChildren()) {
        std::string expected;
        for (std::size_t i = line * 8; i < line * 8 + 8; ++i)
          expected += i < r->data.size() ? formatString("%02X ", r->data[i]) : std::string("-- ");
        if (p.getAttribute("value") != expected)
          found.push_back(where + formatString(" line %zu: ", line) + p.getAttribute("value") + " vs " + expected);
        ++line;
      }
      // The number of lines is the size divided by eight, rounded up: 10 bytes need (10 + 7) / 8 =
      // 2. The loop above checks just the lines that exist, so missing ones show up here.
      if (line != (r->data.size() + 7) / 8) found.push_back(where + ": raw dump line count");
      continue;
    }
    for (const Field& f : map) {
      if (f.type != type) continue;
      // Properties of the same name are gathered in document order, so the index in this list is
      // the entry number that the stride is multiplied by.
      std::vector<const XmlObject*> properties;
      for (const XmlObject& p : s.getChildren())
        if (p.getAttribute("name") == f.property) properties.push_back(&p);
      // A mapped field that the decoder leaves out counts as a difference, so a renamed property
      // cannot slip through with nothing to compare.
      if (properties.empty()) found.push_back(where + " " + f.property + ": not shown");
      for (std::size_t n = 0; n < properties.size(); ++n) {
        std::string attribute;
        // With stride 16, the second AddressHigh of type 205 is read at 0Ah + 10h = 1Ah.
        const std::size_t offset = f.offset + n * f.stride;
        // Without a stride a further property of the name has no place of its own, and comparing
        // it with the first one's bytes would be wrong.
        if (f.stride == 0 && n > 0) break;
        // Has to run before the comparison, since it also fills in which attribute is read there.
        const std::string expected = expectedText(f, *r, offset, attribute);
        if (properties[n]->getAttribute(attribute) != expected)
          found.push_back(where + " " + f.property + formatString("[%zu] ", n) +
                          properties[n]->getAttribute(attribute) + " vs " + expected);
      }
    }
  }
  return found;
}

// One structure of every decoded OEM type whose fields lie at places the default table does not show.
const std::string fixtureStructures =
    oem(212, "0x18", "<bytes offset='4' hex='24 56 36 34 00 00 00 00 00 10 0F 00 00 20 00 00 40 00 00 00'/>") +
    oem(213, "0x1E", "<bytes offset='4' hex='03 02 10 32 54 76 00 00 0F 00 AA BB CC DD'/>") +
    oem(214, "0x07", "<bytes offset='4' hex='32 35 01'/>") + oem(218, "0x04", "") +
    oem(205, "0x26",
        "<bytes offset='4' hex='00 02 45 52 44 31 01 00 00 00 00 00 F0 FF 00 00 01 00 "
        "45 52 44 32 02 00 00 00 00 10 F0 FF 00 00 02 00'/>") +
    oem(201, "0x0D", "<bytes offset='4' hex='03 00 00 00 01 00 E0 FF FF'/>") +
    oem(196, "0x05", "<byte offset='4' value='0x93'/>") + oem(217, "0x09", "<bytes offset='4' hex='00 85 00 3F 00'/>") +
    oem(211, "0x07", "<byte offset='6' value='100'/>") +
    oem(199, "0x1C",
        "<bytes offset='4' hex='2A 00 00 01 15 05 14 20 54 06 05 00 2B 00 00 01 16 08 23 20 55 06 05 00'/>") +
    oem(198, "0x0B", "<bytes offset='4' hex='13 00 0A 00 3C 00 01'/>") +
    oem(200, "0x0C", "<bytes offset='4' hex='00 00 0B 0C 29 05 7E 91'/>") +
    oem(206, "0x07", "<byte offset='6' value='5'/>") +
    oem(221, "0x0C", "<bytes offset='4' hex='1A 07 00 1A 4B 0A 4B 30'/>") +
    oem(204, "0x0A",
        "<string offset='4'>Rack 7</string><string offset='5'>Enclosure A</string>"
        "<string offset='6'>E-200</string><string offset='7'>Bay 3</string>"
        "<bytes offset='8' hex='08 01'/>") +
    oem(207, "0x09", "<byte offset='4' value='3'/><dword offset='5' value='0x0A123450'/>") + oem(222, "0x04", "") +
    oem(215, "0x06", "<bytes offset='4' hex='09 0C'/>");

// Gives its tests two readings of the same dump, ours and dmidecode's. They are independent of
// each other, so agreement between them says something about the decoders.
class SmbiosOemAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without the tool reports
    // these tests as skipped, not failed.
    if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  }
  // Our document of a dump and dmidecode's raw reading of it.
  std::pair<XmlObject, dmidecode::Output> read(const std::vector<std::uint8_t>& dump) {
    // One byte vector feeds both sides: dmidecode reads it from this file, while our decoders take
    // the table extracted from it in memory.
    dmidecode::writeBytes(dir_.file("dump.bin"), dump);
    return {smbiostest::walk(smbiostable::tableOf(dump)), dmidecode::decodeDump(dir_.file("dump.bin"), true)};
  }
  testsupport::TempDir dir_{"smbiosoemdmi"};
};

TEST_F(SmbiosOemAgainstDmidecode, EveryOemFieldHoldsTheBytesOfItsStructure) {
  // The default table covers the types a machine normally shows, and the second dump adds further
  // types, with values chosen so that neighbouring fields differ.
  const std::vector<std::vector<std::uint8_t>> dumps = {
      smbiostest::defaultDump("2.8"),
      smbiostable::buildFromXml("<smbiosTable version='2.8'>" + fixtureStructures + "</smbiosTable>")};
  for (std::size_t d = 0; d < dumps.size(); ++d) {
    SCOPED_TRACE(d == 0 ? "default table" : "fixture table");
    const auto [ours, theirs] = read(dumps[d]);
    // Catches a structure that we drop, which differences() cannot notice because it walks our
    // document. dmidecode's text is printed on failure to show which one it is.
    ASSERT_EQ(theirs.records.size(), ours.childCount()) << theirs.text;
    // ADD_FAILURE does not stop the test, so one run lists all the fields that disagree.
    for (const std::string& difference : differences(ours, theirs, oemFields)) ADD_FAILURE() << difference;
  }
}

// The map finds a field read from the wrong place.
TEST_F(SmbiosOemAgainstDmidecode, APlantedWrongOffsetIsFound) {
  // Guards the comparison itself: if differences() passed whatever it was given, the test above
  // would prove nothing.
  const auto [ours, theirs] = read(smbiostest::defaultDump("2.8"));
  struct Plant {
    int type;
    const char* property;
    std::size_t offset;
  };
  // Each wrong offset has to hold another value in the default table, or the plant would go
  // unseen. At 0Ah, for instance, a supply record holds its address, 160, where the bus should
  // read 3.
  for (const Plant& plant : {Plant{228, "I2CMuxAddress", 0x05}, Plant{230, "FRUI2CBus", 0x0A},
                             Plant{209, "macBus", 0x04}, Plant{202, "KorvaneMemoryLocationType17Handle", 0x06}}) {
    SCOPED_TRACE(plant.property);
    // A new copy for each plant keeps one wrong row at a time, so a difference can only come from
    // the row under test.
    std::vector<Field> planted = oemFields;
    for (Field& f : planted)
      if (f.type == plant.type && std::string(f.property) == plant.property) f.offset = plant.offset;
    EXPECT_FALSE(differences(ours, theirs, planted).empty());
  }
}

// ---- The decoders' edge cases ----

struct Edge {
  const char* name;
  // The structure's XML, from which a table is built for this row alone.
  std::string structure;
  // Type and property together say where to look. One structure often serves several rows, each
  // with another property.
  int type;
  const char* property;
  const char* value;  // null: the property is absent
  const char* raw;    // null: not checked
};

// Decodes every row from scratch, so no case depends on an earlier one. Failures do not stop the
// loop, and the row's name is attached to them.
void checkEdges(const std::vector<Edge>& cases) {
  for (const Edge& c : cases) {
    SCOPED_TRACE(c.name);
    const XmlObject smbios = one(c.structure);
    // Absence is tested with has(), because a lookup by value could not tell a missing property
    // from an empty one. There is no raw attribute to look at either, so the row ends here.
    if (!c.value) {
      EXPECT_FALSE(has(smbios, c.type, c.property));
      continue;
    }
    EXPECT_EQ(value(smbios, c.type, c.property), c.value);
    // Only rows whose value is a text for a code, or that replace a number by words, need this
    // second check.
    if (c.raw) {
      EXPECT_EQ(raw(smbios, c.type, c.property), c.raw);
    }
  }
}

// Makes a firmware version record with the format byte at 08h and the version's bytes from 09h on.
// The default length of 14h leaves room for eleven of them. The string at 07h is "0.0", which
// format 0 is expected to show as "N/A".
std::string version216(const std::string& format, const std::string& data, const char* length = "0x14") {
  return oem(216, length,
             "<word offset='4' value='1'/><string offset='6'>System ROM</string>"
             "<string offset='7'>0.0</string><byte offset='8' value='" +
                 format + "'/>" + (data.empty() ? "" : "<bytes offset='9' hex='" + data + "'/>"));
}

TEST(SmbiosOemFirmware, VersionRecordsRomFeaturesAndEnvironment) {
  // Has no string fields, so the version is expected to be absent here, in contrast to the "N/A"
  // for a stored "0.0".
  const std::string noString = oem(216, "0x09", "<word offset='4' value='1'/><byte offset='8' value='0'/>");
  const auto type216 = [](int code) {
    return oem(216, "0x09", "<word offset='4' value='" + std::to_string(code) + "'/>");
  };
  // The length of 12h makes 11h the last byte, the one that holds the boot flags. 14h sets bits 2
  // and 4 together, so both boot properties are expected.
  const auto rom219 = [](const char* boot) {
    return oem(219, "0x12", std::string("<byte offset='0x11' value='") + boot + "'/>");
  };
  // The dword at 12h is filled for every control value, so a look-up table that is absent from the
  // result was left out because of the control byte and not for lack of data.
  const auto env213 = [](const char* control) {
    return oem(213, "0x1E",
               std::string("<byte offset='4' value='") + control + "'/><dword offset='0x12' value='0x1000'/>");
  };
  // Format 2 splits 14h into 1.4. Format 5 keeps seven bits of C5h and shows 45 in hex. Format 6
  // stores the minor number first, so 05 02 is 2.5. Format 7 holds 2.05, then month 07, day 04 and
  // the year word 07DEh, 2014. Format 3 needs five words from 09h to 12h, so a length of 12h,
  // which ends at 11h, cuts the last one and no version is expected.
  checkEdges({
      {"type 13", type216(13), 216, "firmwareType", "Brevant Battery (Zorbel) Firmware", "13"},
      {"type 14 past the table", type216(14), 216, "firmwareType", "Undetermined", "14"},
      {"type 0", type216(0), 216, "firmwareType", "Not available", "0"},
      {"format 0, \"0.0\"", version216("0", ""), 216, "firmwareVersion", "N/A", nullptr},
      {"format 0, no string", noString, 216, "firmwareVersion", nullptr, nullptr},
      {"format 1 bootleg", version216("1", "85 03"), 216, "firmwareVersion", "Version 0x3 Bootleg 0x5", nullptr},
      {"format 1", version216("1", "05 03"), 216, "firmwareVersion", "0x3", nullptr},
      {"format 2", version216("2", "14"), 216, "firmwareVersion", "1.4", nullptr},
      {"format 3", version216("3", "01 00 00 00 0A 00 00 00 1F 00"), 216, "firmwareVersion", "1.0.a.0.1f", nullptr},
      {"format 4", version216("4", "21 C5"), 216, "firmwareVersion", "2.1.5", nullptr},
      {"format 5", version216("5", "21 C5"), 216, "firmwareVersion", "2.1.45", nullptr},
      {"format 6", version216("6", "05 02"), 216, "firmwareVersion", "2.5", nullptr},
      {"format 7 date", version216("7", "02 05 07 04 DE 07"), 216, "firmwareVersion", "07/04/2014", nullptr},
      {"format 7 version", version216("7", "02 05 07 04 DE 07"), 216, "additionalFirmwareVersion", "2.05", nullptr},
      {"format 6: no additional", version216("6", "05 02"), 216, "additionalFirmwareVersion", nullptr, nullptr},
      {"format 8", version216("8", "01 02"), 216, "firmwareVersion", nullptr, nullptr},
      {"format 3 cut by the length", version216("3", "01 00 00 00 0A 00 00 00 1F 00", "0x12"), 216, "firmwareVersion",
       nullptr, nullptr},
      {"219 boot byte 0: no UEFI only", rom219("0"), 219, "UEFIBootOnly", nullptr, nullptr},
      {"219 boot byte 0: no pair", rom219("0"), 219, "bothUEFILegacyBoot", nullptr, nullptr},
      {"219 14h: UEFI only", rom219("0x14"), 219, "UEFIBootOnly", "Supported", nullptr},
      {"219 14h: both", rom219("0x14"), 219, "bothUEFILegacyBoot", "Supported", nullptr},
      {"219 oVAM clear", rom219("0"), 219, "oVam", "Not Supported", nullptr},
      {"219 cut before 11h", oem(219, "0x11", "<byte offset='0x10' value='1'/>"), 219, "oVam", "Supported", nullptr},
      {"213 control 2", env213("2"), 213, "Misc. Control", "Undetermined", "2"},
      {"213 control 2: look-up table", env213("2"), 213, "EV Lookup Table Address Low", "00001000h", nullptr},
      {"213 control 1", env213("1"), 213, "Misc. Control", "EV Look-Up Supported", "1"},
      {"213 control 1: no look-up table", env213("1"), 213, "EV Lookup Table Address Low", nullptr, nullptr},
      {"214 IML version from characters", oem(214, "0x07", "<bytes offset='4' hex='32 35 01'/>"), 214,
       "SMBIOS214IMLversion", "2.5", nullptr},
      {"214 storage past its two rows", oem(214, "0x07", "<bytes offset='4' hex='32 35 02'/>"), 214,
       "SMBIOS214StorageType", "Undetermined", "2"},
      {"203 of 8 bytes: two families", oem(203, "0x08", "<bytes offset='4' hex='02 05 03 01'/>"), 203,
       "numberOfRomFamilies", "2", nullptr},
      {"205 signature starting with 0", oem(205, "0x16", "<bytes offset='4' hex='00 01 00 52 44 31'/>"), 205,
       "ImageIDSig", "Not available", "0"},
      {"205 signature", oem(205, "0x16", "<bytes offset='4' hex='00 01 45 52 44 31'/>"), 205, "ImageIDSig", "ERD1",
       "0"},
  });
  // A migration record of five bytes leaves no element.
  EXPECT_EQ(one(oem(203, "0x05", "<byte offset='4' value='1'/>")).childCount(), 0u);
  // The invalidation record is its header.
  EXPECT_EQ(one(oem(218, "0x04", "")).selectNode("structure[@type='218']")->childCount(), 0u);
}

TEST(SmbiosOemSystem, ProcessorsManagementAndPower) {
  // 83h has bit 0 set, type 1 in bits 1 to 3, revision 0 in bits 4 to 6, and bit 7 set. 0Ah has
  // type 5 in the same three bits.
  const auto lcd = [](const char* byte) {
    return oem(196, "0x05", std::string("<byte offset='4' value='") + byte + "'/>");
  };
  // The four bytes are, from 06h on, the APIC id, the status, the slot and the socket.
  const auto cpu = [](const char* bytes) {
    return oem(197, "0x0A", std::string("<bytes offset='6' hex='") + bytes + "'/>");
  };
  // Entries are two bytes from 04h on, with the offset in the second. They hold 00h, 85h and 3Fh
  // at 05h, 07h and 09h.
  const std::string diodes = oem(217, "0x0A", "<bytes offset='5' hex='00 00 85 00 3F'/>");
  // The type byte is at 0Ah, so with a length of 0Ah it lies just outside the structure. The agent
  // is then expected to be a server, whatever code was passed.
  const auto agent = [](const char* length, const char* type) {
    return oem(198, length,
               std::string("<bytes offset='4' hex='01 00 05 00 0F 00'/><byte offset='0x0A' value='") + type + "'/>");
  };
  // Patches take twelve bytes after the four-byte header and only whole ones count: (28 - 4) / 12
  // = 2, while 26 and 27 bytes leave 22 and 23 and so give 1. A zero in type 211 and FFh as a slot
  // are expected as words, not as numbers.
  checkEdges({
      {"196 83h present", lcd("0x83"), 196, "LcdPresent", "LCD present", nullptr},
      {"196 83h 4x16", lcd("0x83"), 196, "LCDType", "4x16 LCD", "1"},
      {"196 83h revision 0", lcd("0x83"), 196, "LcdRevision", "0", nullptr},
      {"196 83h suppression", lcd("0x83"), 196, "LcdAlertSuppression", "LCD Alert Suppression support", nullptr},
      {"196 LCD type 5", lcd("0x0A"), 196, "LCDType", "Reserved LCD type", "5"},
      {"197 slot FFh", cpu("00 01 FF 03"), 197, "KorvaneProcessorPhysicalSlotDesignator", "Not Used", nullptr},
      {"197 socket 3", cpu("00 01 FF 03"), 197, "KorvaneProcessorPhysicalSocketDesignator", "3", nullptr},
      {"197 status 2", cpu("00 02 00 00"), 197, "KorvaneProcessorOEMStatus", "Undetermined", "2"},
      {"197 own handle", cpu("00 00 00 00"), 197, "KorvaneProcessorInformationHandle", "C500h", nullptr},
      {"211 zero", oem(211, "0x07", "<byte offset='6' value='0'/>"), 211, "tcontrolvalue", "No Information Available",
       "0"},
      {"211 100", oem(211, "0x07", "<byte offset='6' value='100'/>"), 211, "tcontrolvalue", "100", nullptr},
      {"198 of 10 bytes is a server", agent("0x0A", "3"), 198, "SystemType", "Server", nullptr},
      {"198 code 7", agent("0x0B", "7"), 198, "SystemType", "Reserved", nullptr},
      {"198 code 3", agent("0x0B", "3"), 198, "SystemType", "Desktop", "3"},
      {"198 threshold", agent("0x0B", "3"), 198, "ECCErrorThreshold", "5", nullptr},
      {"198 interval", agent("0x0B", "3"), 198, "ECCWarrantyThresholdInterval", "15", nullptr},
      {"198 flags", agent("0x0B", "3"), 198, "NetworkServerModeSupported", "No", nullptr},
      {"199 of 28 bytes", oem(199, "0x1C", ""), 199, "NumberOfPatches", "2", nullptr},
      {"199 of 16 bytes", oem(199, "0x10", ""), 199, "NumberOfPatches", "1", nullptr},
      {"199 of 26 bytes: one whole patch", oem(199, "0x1A", ""), 199, "NumberOfPatches", "1", nullptr},
      {"199 of 27 bytes: one whole patch", oem(199, "0x1B", ""), 199, "NumberOfPatches", "1", nullptr},
      {"210 power usage", oem(210, "0x0C", "<word offset='4' value='0x01A4'/>"), 210, "Power usage", "01A4h", nullptr},
  });
  // Diode entries: the zero one gives nothing, then processors 2 and 3.
  const XmlObject smbios = one(diodes);
  const XmlObject* s = smbios.selectNode("structure[@type='217']");
  ASSERT_NE(s, nullptr);
  std::vector<std::string> shown;
  // Name, value and caption are joined into one text, because the direction of the offset is found
  // only in the caption.
  for (const XmlObject& p : s->getChildren())
    shown.push_back(p.getAttribute("name") + "=" + p.getAttribute("value") + " " + p.getAttribute("caption"));
  // The processor number is the entry's position, so the skipped first entry still counts and the
  // list starts at 2. The top bit of 85h means subtract and leaves 5, while 3Fh has it clear and
  // adds 63.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "ProcessorNumDiode=2 Processor Number", "diodeoffset=5 Subtract Diode Offset Value",
                       "ProcessorNumDiode=3 Processor Number", "diodeoffset=63 Add Diode Offset Value"}));
}

TEST(SmbiosOemMemory, SpdBytesLocationsAndStatus) {
  // The word 0102h is 258 when read as little-endian and 513 when the bytes are swapped, so the
  // decimal handle shows a wrong byte order.
  const auto location = [](const char* slot) {
    return oem(202, "0x08", std::string("<word offset='4' value='0x0102'/><bytes offset='6' hex='") + slot + " 04'/>");
  };
  const auto status = [](const char* code) {
    return oem(206, "0x07", std::string("<byte offset='6' value='") + code + "'/>");
  };
  // Type 200 has pairs of an offset and a data byte from 06h on, so the count is (length - 6) / 2:
  // 8 bytes give one pair and 12 give three.
  checkEdges({
      {"200 of 8 bytes: one pair", oem(200, "0x08", "<bytes offset='6' hex='0B 0C'/>"), 200, "NumberOfSPDBytes", "1",
       nullptr},
      {"200 of 8 bytes: the SPD offset", oem(200, "0x08", "<bytes offset='6' hex='0B 0C'/>"), 200, "SpdByteOffset",
       "11", nullptr},
      {"200 of 12 bytes: three pairs", oem(200, "0x0C", ""), 200, "NumberOfSPDBytes", "3", nullptr},
      {"202 FFh", location("FF"), 202, "KorvaneMemoryLocationPhysicalSlotDesignator", "System Board", nullptr},
      {"202 slot 2", location("02"), 202, "KorvaneMemoryLocationPhysicalSlotDesignator", "2", nullptr},
      {"202 handle 0102h", location("02"), 202, "KorvaneMemoryLocationType17Handle", "258", nullptr},
      {"206 status 5", status("5"), 206, "DIMMstatus", "Online Spare Memory", "5"},
      {"206 status 9", status("9"), 206, "DIMMstatus", "Undetermined", "9"},
      {"208 one", oem(208, "0x05", "<byte offset='4' value='1'/>"), 208, "ddrDualChannelMemory", "1", nullptr},
  });
  // Seven bytes hold no whole pair, and then the structure itself is expected to be left out, not
  // shown with a count of zero.
  EXPECT_EQ(one(oem(200, "0x07", "")).childCount(), 0u);
}

TEST(SmbiosOemDevices, AddressesSegmentsSuppliesAndEnclosure) {
  // The first byte, 18h, is 00011 000 in binary: device 3, function 0. The bus is in the next byte
  // and the MAC address fills the last six.
  const std::string nic = oem(209, "0x0C", "<bytes offset='4' hex='18 05 00 1A 2B 3C 4D 5E'/>");
  // Split from the top into 8, 4, 5, 5 and 6 bits, 0A123450h reads year 10, month 1, day 4, hour
  // 13 and minute 5. The fields differ from one another, so two swapped ones would be noticed.
  const std::string hood = oem(207, "0x09", "<byte offset='4' value='3'/><dword offset='5' value='0x0A123450'/>");
  // The fields that are shown lie at 04h, 05h, 07h and 09h, with zeros between them, so reading a
  // neighbouring byte gives 0 and not a plausible number.
  const std::string backplane = oem(236, "0x11", "<bytes offset='4' hex='A0 01 00 02 00 11'/>");
  // Network entries take eight bytes after the header: 20 bytes give (20 - 4) / 8 = 2, while 11
  // leave seven and give a count of 0 with no entry. For type 215 the byte at 04h is 63h, so the
  // expected 7 can only come from 05h.
  checkEdges({
      {"209 of 20 bytes: two", oem(209, "0x14", ""), 209, "numberOfEmbeddedNICs", "2", nullptr},
      {"209 of 11 bytes: none", oem(209, "0x0B", ""), 209, "numberOfEmbeddedNICs", "0", nullptr},
      {"209 of 11 bytes: no entry", oem(209, "0x0B", ""), 209, "macDev", nullptr, nullptr},
      {"devfn 18h: device 3", nic, 209, "macDev", "3", nullptr},
      {"devfn 18h: function 0", nic, 209, "macFcn", "0", nullptr},
      {"bus", nic, 209, "macBus", "5", nullptr},
      {"MAC text", nic, 209, "macMacAdr", "00-1A-2B-3C-4D-5E", nullptr},
      {"221 devfn 1Ah", oem(221, "0x0C", "<bytes offset='4' hex='1A 05'/>"), 221, "macFcn", "2", nullptr},
      {"230 handle", oem(230, "0x0B", "<word offset='4' value='0x0030'/>"), 230, "PowerSupplyHandle", "0030h", nullptr},
      {"230 no manufacturer", oem(230, "0x0B", "<word offset='4' value='0x0030'/>"), 230, "PowerSupplyManufacturer",
       "Not available", nullptr},
      {"230 cut before the FRU address", oem(230, "0x0A", ""), 230, "FRUI2CAddress", nullptr, nullptr},
      {"236 I2C address", backplane, 236, "I2CAddress", "160", nullptr},
      {"236 box", backplane, 236, "BoxNumber", "1", nullptr},
      {"236 NVRAM", backplane, 236, "NvramId", "2", nullptr},
      {"236 WWID", backplane, 236, "ExpanderWWID", "17", nullptr},
      {"207 status 3", hood, 207, "HOODsensorstatus", "Setup Password", "3"},
      {"207 status 7", oem(207, "0x09", "<byte offset='4' value='7'/>"), 207, "HOODsensorstatus", "Undetermined", "7"},
      {"207 year", hood, 207, "hood_year", "10", nullptr},
      {"207 month", hood, 207, "hood_month", "1", nullptr},
      {"207 day", hood, 207, "hood_day", "4", nullptr},
      {"207 hour", hood, 207, "hood_hour", "13", nullptr},
      {"207 minute", hood, 207, "hood_minute", "5", nullptr},
      {"207 seconds in two-second steps", oem(207, "0x09", "<dword offset='5' value='0x0000000B'/>"), 207,
       "hood_second", "22", nullptr},
      {"215 reads 05h", oem(215, "0x06", "<bytes offset='4' hex='63 07'/>"), 215,
       "ECC Warranty Threshold Count for Errors L1&L2 cache", "7", nullptr},
      {"204 own handle", oem(204, "0x0A", ""), 204, "SystemRackLocatorHandle", "52224", nullptr},
      {"224", oem(224, "0x05", "<byte offset='4' value='2'/>"), 224, "TpmStatus", "2", nullptr},
  });
  // The segment map keeps its readers' order whatever the bytes' order.
  const XmlObject segment = one(oem(228, "0x0E", "<bytes offset='4' hex='01 02 03 00 00 00 00 04 05'/>"));
  std::vector<std::string> shown;
  for (const XmlObject& p : segment.getChildren().at(0).getChildren())
    shown.push_back(p.getAttribute("name") + "=" + p.getAttribute("value"));
  // The values 1 to 5 rise with the offsets 04h, 05h, 06h, 0Bh and 0Ch, so the sequence 1, 5, 3,
  // 4, 2 shows both where each field was read and in what order it was written.
  EXPECT_EQ(shown, (std::vector<std::string>{"SegmentNumber=1", "SegmentInformation=5", "I2CMuxAddress=3",
                                             "ParentSegment=4", "I2CMuxType=2"}));
}

// A count that says more than the structure holds reads only what lies inside it: each structure sits
// in a buffer of its exact length, so a read past it is a sanitizer finding.
TEST(SmbiosOemBounds, CountsPastTheStructureReadNothingOutsideIt) {
  struct Case {
    const char* name;
    // The whole structure, header first: type, length, then the handle with its low byte in front.
    // The second byte must equal the number of bytes listed.
    std::vector<std::uint8_t> bytes;
    const char* repeated;  // the property of each entry
    // How many entries fit completely, whatever count the structure itself claims.
    std::size_t entries;
  };
  // The 205 case has room for one 16-byte image from 06h to 15h, and the 220 case for one 5-byte
  // processor from 05h to 09h. The 19 bytes of 209 leave 15 after the header, one entry of eight.
  // The odd byte at the end of 217 makes no fourth pair, and the format 3 version has five of the
  // ten bytes it needs.
  const Case cases[] = {
      {"205 says five images, holds one",
       {205, 0x16, 0, 0xCD, 0, 5, 'E', 'R', 'D', '1', 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
       "ImageIDSig",
       1},
      {"220 says nine processors, holds one", {220, 0x0A, 0, 0xDC, 9, 1, 0, 0xC5, 0, 0}, "SMBIOS220apicid", 1},
      {"199 of 12k + 3 bytes",
       std::vector<std::uint8_t>{199, 27, 0, 0xC7, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0},
       "PatchID", 1},
      {"199 of 12k + 2 bytes", std::vector<std::uint8_t>{199, 14, 0, 0xC7, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}, "PatchID", 0},
      {"209 of 19 bytes", std::vector<std::uint8_t>{209, 19, 0, 0xD1, 0, 2, 0, 1, 2, 3, 4, 5, 1, 2, 0, 1, 2, 3, 4},
       "macMacAdr", 1},
      {"217 of odd length", {217, 0x0B, 0, 0xD9, 0, 1, 0, 2, 0, 3, 0}, "ProcessorNumDiode", 3},
      {"216 format 3 cut", {216, 0x0E, 0, 0xD8, 1, 0, 0, 0, 3, 1, 0, 2, 0, 3}, "firmwareVersion", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A length byte that did not match the data would send a decoder outside the buffer through
    // the fault of the case, so the case is checked first.
    ASSERT_EQ(c.bytes.size(), c.bytes[1]);
    auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    // Left empty, because the cases count entries and do not compare any string's text.
    SmbiosStrings strings;
    XmlObject smbios;
    smbios.setName("structure");
    // The decoder is called directly on the buffer. Going through one() would place the structure
    // inside a larger table, where a read past its end would land on other valid bytes.
    smbiosDecoderFor(c.bytes[0])(exact.get(), strings, 1, smbios);
    // Even a structure with no whole entry is expected to leave its element here, and the next
    // lines index that element.
    ASSERT_EQ(smbios.childCount(), 1u);
    std::size_t entries = 0;
    // The comparison gives a bool, which adds 1 for each property with the repeated name.
    for (const XmlObject& p : smbios.getChildren()[0].getChildren()) entries += p.getAttribute("name") == c.repeated;
    EXPECT_EQ(entries, c.entries);
  }
}

}  // namespace
