// Our tables and our decoding held to the Debian SMBIOS decoders: the default machine's table at three
// versions, read by dmidecode from a dump and from the simulated BIOS area, and the entry point found by
// biosdecode there.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine_hardware.h"
#include "vm/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using smbiostest::defaultDescription;
using smbiostest::defaultDump;

// What our decoding shows where dmidecode prints "Not Specified" for a string the structure lacks, and
// the ROM size, which we give in kilobytes.
std::string asDmidecodeShowsIt(const std::string& field, std::string ours) {
  if (ours == "Not available") return "Not Specified";
  if (field == "ROM Size") {
    const int kb = std::atoi(ours.c_str());
    return kb >= 1024 ? std::to_string(kb / 1024) + " MB" : std::to_string(kb) + " kB";
  }
  if (field == "UUID") {
    std::string text = ours;
    for (std::size_t dash : {8u, 13u, 18u, 23u}) text.insert(dash, "-");
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }
  return ours;
}

struct FieldMap {
  int type;
  const char* dmidecode;
  const char* ours;
  const char* since;  // the first version that has the field ("" always)
};

const FieldMap fields[] = {
    {0, "Vendor", "vendor", ""},
    {0, "Version", "biosVersion", ""},
    {0, "Release Date", "biosReleaseDate", ""},
    {0, "ROM Size", "size", ""},
    {1, "Manufacturer", "manufacturer", ""},
    {1, "Product Name", "productName", ""},
    {1, "Version", "version", ""},
    {1, "Serial Number", "serialNumber", ""},
    {1, "UUID", "universalUniqueID", ""},
    {1, "Wake-up Type", "wakeType", ""},
    {1, "SKU Number", "skuNumber", "2.4"},
    {1, "Family", "computerFamily", "2.4"},
    {2, "Manufacturer", "manufacturer", ""},
    {2, "Product Name", "product", ""},
    {2, "Version", "version", ""},
    {2, "Serial Number", "serialNumber", ""},
    {2, "Asset Tag", "assetTagNumber", ""},
    {2, "Location In Chassis", "chassisLocation", ""},
    {2, "Type", "baseBoardType", ""},
    {3, "Manufacturer", "manufacturer", ""},
    {3, "Type", "type", ""},
    {3, "Version", "version", ""},
    {3, "Serial Number", "serialNumber", ""},
    {3, "Asset Tag", "assetTagNumber", ""},
};

class SmbiosAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  }
  testsupport::TempDir dir_{"smbiosdmi"};
};

TEST_F(SmbiosAgainstDmidecode, HandlesTypesLengthsStringsAndIdentityAgree) {
  for (const char* version : {"2.3", "2.8", "3.2"}) {
    SCOPED_TRACE(version);
    const std::vector<std::uint8_t> dump = defaultDump(version);
    dmidecode::writeBytes(dir_.file("dump.bin"), dump);
    const dmidecode::Output plain = dmidecode::decodeDump(dir_.file("dump.bin"));
    const dmidecode::Output raw = dmidecode::decodeDump(dir_.file("dump.bin"), true);
    EXPECT_EQ(plain.version.substr(0, 3), version) << plain.text;

    const std::vector<std::uint8_t> table = smbiostable::tableOf(dump);
    const std::uint8_t major = static_cast<std::uint8_t>(version[0] - '0');
    const std::uint8_t minor = static_cast<std::uint8_t>(version[2] - '0');
    XmlObject ours = smbiostest::walk(table, major, minor);

    // One record per structure, in table order, with the same handle, type and length.
    ASSERT_EQ(raw.records.size(), ours.childCount()) << raw.text;
    std::size_t position = 0;
    for (std::size_t i = 0; i < raw.records.size(); ++i) {
      const dmidecode::Record& r = raw.records[i];
      const XmlObject& s = ours.getChildren()[i];
      EXPECT_EQ(s.getAttribute("handle"), formatString("%04Xh", r.handle));
      EXPECT_EQ(s.getAttribute("type"), std::to_string(r.type));
      ASSERT_LT(position + 1, table.size());
      EXPECT_EQ(table[position + 1], r.length);
      EXPECT_EQ(r.data.size(), static_cast<std::size_t>(r.length));
      // The structure's strings, as dmidecode lists them, follow its formatted area.
      position += r.length;
      for (const std::string& text : r.strings) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data() + position)), text);
        position += text.size() + 1;
      }
      position += r.strings.empty() ? 2 : 1;
    }

    // The identity fields, through the map of names and known differences.
    for (const FieldMap& f : fields) {
      if (*f.since && std::string(version) < f.since) continue;
      SCOPED_TRACE(std::to_string(f.type) + " " + f.dmidecode);
      const dmidecode::Record* r = plain.first(f.type);
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(r->fields.count(f.dmidecode)) << plain.text;
      EXPECT_EQ(asDmidecodeShowsIt(f.dmidecode, smbiostest::value(ours, f.type, f.ours)), r->fields.at(f.dmidecode));
    }
    // Codes through the raw bytes.
    EXPECT_EQ(smbiostest::raw(ours, 2, "baseBoardType"), std::to_string(raw.first(2)->data.at(0x0D)));
    EXPECT_EQ(smbiostest::raw(ours, 3, "type"), std::to_string(raw.first(3)->data.at(0x05) & 0x7F));
    EXPECT_EQ(smbiostest::value(ours, 193, "RedROMInstalled"), std::to_string(raw.first(193)->data.at(0x04)));
    EXPECT_EQ(smbiostest::value(ours, 193, "Length"), std::to_string(raw.first(193)->length));
    EXPECT_EQ(smbiostest::value(ours, 195, "ServerSystemID"), raw.first(195)->strings.at(0).substr(5));
    EXPECT_EQ(smbiostest::value(ours, 0, "characteristicBytes"),
              formatString("0x%Xh", raw.first(0)->data.at(0x0A) | raw.first(0)->data.at(0x0B) << 8 |
                                        raw.first(0)->data.at(0x0C) << 16 | raw.first(0)->data.at(0x0D) << 24));
  }
}

TEST_F(SmbiosAgainstDmidecode, TheBiosAreaHoldsTheEntryPointAndTheTable) {
  // The default machine's firmware, laid into physical memory as the kernel driver shows it.
  dmidecode::writeBytes(dir_.file("smbios.bin"), defaultDump("2.8"));
  std::ofstream(dir_.file("machine.xml"))
      << "<machine><smbios file='smbios.bin' entryPoint='0xF0400' tableAddress='0xF0450'/></machine>";
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
  std::vector<std::uint8_t> memory(0x100000, 0);
  platform::overlaySmbiosOnPhysicalRead(0xF0000, 0x10000, memory.data() + 0xF0000);
  platform::setSmbiosFirmware(nullptr);
  dmidecode::writeBytes(dir_.file("mem"), memory);

  // Every structure the description lists.
  std::size_t described = 0;
  const std::string description = defaultDescription();
  for (std::size_t at = description.find("<structure "); at != std::string::npos;
       at = description.find("<structure ", at + 1))
    ++described;

  const std::string bios = dmidecode::runTool({"biosdecode", "-d", dir_.file("mem")});
  EXPECT_NE(bios.find("SMBIOS 2.8 present."), std::string::npos) << bios;
  EXPECT_NE(bios.find("Structure Table Address: 0x000F0450"), std::string::npos) << bios;
  EXPECT_NE(bios.find("Number Of Structures: " + std::to_string(described) + "\n"), std::string::npos) << bios;

  // dmidecode finds the same table there as in the dump.
  const dmidecode::Output fromMemory = dmidecode::parse(dmidecode::runTool({"dmidecode", "-d", dir_.file("mem")}));
  const dmidecode::Output fromDump = dmidecode::decodeDump(dir_.file("smbios.bin"));
  ASSERT_EQ(fromMemory.records.size(), described) << fromMemory.text;
  for (std::size_t i = 0; i < fromDump.records.size(); ++i) {
    EXPECT_EQ(fromMemory.records[i].handle, fromDump.records[i].handle);
    EXPECT_EQ(fromMemory.records[i].fields, fromDump.records[i].fields);
  }
}

// The readers' paths find their values in the document as written.
TEST_F(SmbiosAgainstDmidecode, TheReadersPathsFindTheirValuesWithXmllint) {
  testsupport::TempWriteDir writeDir("smbiosxpath");
  dmidecode::writeBytes(dir_.file("smbios.bin"), defaultDump("2.8"));
  std::ofstream(dir_.file("machine.xml")) << "<machine><smbios file='smbios.bin'/></machine>";
  // This machine's hardware with the kernel driver running, whatever earlier tests of the program left.
  vm::installMachineHardware();
  platform::setMachineHardware(vm::loadMachineHardware(dir_.path));
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  vm::detail::resetPhysicalHardwareForTests();
  vm::detail::resetHealthDriverPresenceForTests();
  vm::detail::resetSmbiosForTests();
  std::ofstream(dir_.file("smbios.xml")) << GetSmbiosXmlText();
  vm::detail::resetSmbiosForTests();
  vm::detail::resetPhysicalHardwareForTests();
  vm::detail::resetHealthDriverPresenceForTests();
  platform::setSmbiosFirmware(nullptr);
  platform::setMachineHardware(nullptr);
  const char* const paths[][2] = {
      {"structure[@type='1']/property[@name='productName']/@value", "Calvorin Aster"},
      {"structure[@type='1']/property[@name='manufacturer']/@value", "Korvane"},
      {"structure[@type='195']/property[@name='ServerSystemID']/@value", "0A4B"},
      {"structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/@value", "Yes"},
      {"structure[@type='0']/property[@name='biosVersion']/@value", "CLV 2.14"},
      {"structure[@type='2']/property[@name='product']/@value", "Aster System Board"},
      {"structure[@type='3']/property[@name='type']/@value", "Rack Mount Chassis"},
      {"structure[@type='193']/property[@name='PowerPicRevision']/@value", "1.4"},
      {"structure[starts-with(@name,'sysInfo')]/property[@name='productName']/@value", "Calvorin Aster"},
      {"structure[@type='9'][property[@name='SlotID']/@value='1']/property[@name='PCIBus']/@value", "3"},
      {"structure[@type='17']/property[@name='deviceLocator']/@value", "PROC 1 DIMM 1"},
      {"structure[@type='17'][property[@name='size']/@raw='7FFFh']/property[@name='extendedSize']/@raw", "32768"},
      {"structure[@type='19']/property[@name='memoryRange']/@raw", "128.000000"},
      {"structure[@type='9'][property[@name='SlotID']/@value!='0'][3]/property[@name='slotDesignation']/@value",
       "PCIe Slot 3"},
  };
  for (const auto& [path, expected] : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dmidecode::runTool({"xmllint", "--xpath", std::string("string(/structure/") + path + ")",
                                  dir_.file("smbios.xml")}),
              expected);
  }
}

}  // namespace
