#include "vm/smbios/smbiosxml.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/env.h"
#include "platform/process/named_lock.h"
#include "smbiostable.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/smbios/smbiosdecoders.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

// The locks go to the write directory the process reads first and keeps: one of this program's own, read
// here, before a test's own write directory (removed when the test ends) could be the one read.
const testsupport::ProcessWriteDir processWriteDir("smbiosxml");
const std::string keptWriteDirectory = getWriteDirectory();

const std::string identity =
    "<structure type='0' handle='0x0000' length='0x18'><string offset='4'>Korvane</string>"
    "<dword offset='0x0A' value='0x80'/></structure>"
    "<structure type='1' handle='0x0100' length='0x1B'><string offset='4'>Korvane</string>"
    "<string offset='5'>Calvorin Aster</string></structure>"
    "<structure type='2' handle='0x0200' length='0x0F'><string offset='5'>Aster System Board</string></structure>"
    "<structure type='3' handle='0x0300' length='0x09'><byte offset='5' value='0x17'/></structure>"
    "<structure type='195' handle='0xC300' length='5'><string offset='4'>KVSYS0A4B</string></structure>"
    "<structure type='127' handle='0x7F00'/>";

std::vector<std::uint8_t> dump(const std::string& structures, const std::string& extra = "",
                               const std::string& attributes = "version='2.8'") {
  return smbiostable::buildFromXml("<smbiosTable " + attributes + ">" + structures + extra + "</smbiosTable>");
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X", b);
  return text;
}

// Sets a 16-bit field of a 2.x entry point and makes its checksums good again.
void patchEntryPoint(std::vector<std::uint8_t>& d, std::size_t offset, std::uint16_t value) {
  d[offset] = static_cast<std::uint8_t>(value);
  d[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  auto fix = [&](std::size_t from, std::size_t length, std::size_t checksum) {
    d[checksum] = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < from + length; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
    d[checksum] = static_cast<std::uint8_t>(0x100 - sum);
  };
  fix(0x10, 0x0F, 0x15);
  fix(0, 0x1F, 0x04);
}

// The entry point states the 2.1 errata's length, 1Eh, its checksum over those bytes.
std::vector<std::uint8_t> erratumEntryPoint(std::vector<std::uint8_t> d) {
  d[0x05] = 0x1E;
  d[0x04] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 0x1E; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
  d[0x04] = static_cast<std::uint8_t>(0x100 - sum);
  return d;
}

class SmbiosSources : public smbiostest::FirmwareTest {
 protected:
  void TearDown() override {
    vm::detail::overrideSmbiosDecoderForTests(0, nullptr);
    FirmwareTest::TearDown();
  }

  // Installs the firmware of an smbios section holding the dump; with `driver` the kernel driver runs.
  void machine(const std::vector<std::uint8_t>& bytes, const std::string& attributes = "", bool driver = true,
               const std::string& sections = "") {
    std::ofstream(dir_.file("machine.xml")) << "<machine><smbios bytes='" << hex(bytes) << "' " << attributes
                                            << "/>" << sections << "</machine>";
    platform::setMachineHardware(vm::loadMachineHardware(dir_.path));
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
    ASSERT_NE(platform::smbiosFirmware(), nullptr);
    if (driver) InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  }

  // The children's names in written order: "p:<name>" for a property, "s:<type>" for a structure.
  static std::vector<std::string> outline(const XmlObject& smbios) {
    XmlObject written(smbios.toString());
    std::vector<std::string> names;
    for (const XmlObject& child : written.getChildren())
      names.push_back(child.getName() == "property" ? "p:" + child.getAttribute("name")
                                                    : "s:" + child.getAttribute("type"));
    return names;
  }

  testsupport::TempWriteDir writeDir_{"smbioswrite"};
  testsupport::TempDir dir_{"smbiosmachine"};
};

const std::vector<std::string> entryPointProperties = {
    "p:checksum",       "p:entryPointLength", "p:majorVersion",    "p:minorVersion", "p:maxStructureSize",
    "p:entryPointRev",  "p:structTableLen",   "p:structTableAddr", "p:structCount"};
const std::vector<std::string> structures = {"s:0", "s:1", "s:2", "s:3", "s:195", "s:127"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SmbiosSources, TheBiosAreaComesFirstWithItsEntryPoint) {
  machine(dump(identity), "entryPoint='0xF0400' tableAddress='0xF0450'");
  XmlObject smbios = GetSmbiosXml();
  EXPECT_EQ(smbios.getAttribute("name"), "SMBIOS");
  EXPECT_EQ(smbios.getAttribute("caption"), "SMBIOS Information");
  EXPECT_EQ(smbios.getAttribute("techDetail"), "1");
  EXPECT_EQ(outline(smbios), entryPointProperties + structures);
  EXPECT_EQ(smbios.getValue("property[@name='structTableAddr']/@value"), "984144");
  EXPECT_EQ(smbios.getValue("property[@name='structCount']/@value"), "6");
  EXPECT_EQ(smbios.getValue("property[@name='majorVersion']/@value"), "2");
  EXPECT_EQ(smbios.getValue("structure[@type='1']/property[@name='productName']/@value"), "Calvorin Aster");
}

TEST_F(SmbiosSources, EachWayToTheTable) {
  const std::vector<std::string> wmi = structures + std::vector<std::string>{"p:majorVersion", "p:minorVersion"};
  std::vector<std::uint8_t> fewer = dump(identity);
  patchEntryPoint(fewer, 0x1C, 2);  // the count says 2
  std::vector<std::uint8_t> longer = dump(identity + identity);
  patchEntryPoint(longer, 0x16, static_cast<std::uint16_t>(dump(identity).size() - 0x20));  // the length: one set
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string attributes;
    bool driver;
    std::vector<std::string> expected;
    std::string sections = "";
  };
  const Case cases[] = {
      {"no driver: WMI, versions last", dump(identity), "", false, wmi},
      {"64-bit entry point only: WMI", dump(identity, "", "version='3.2' anchor='_SM3_'"), "", true, wmi},
      {"bad checksum: WMI", dump(identity, "<damage kind='badChecksum'/>"), "", true, wmi},
      {"bad intermediate checksum: WMI", dump(identity, "<damage kind='badIntermediateChecksum'/>"), "", true, wmi},
      {"an anchor in the last paragraph is cut off: WMI", dump(identity, "", "version='3.2' anchor='_SM3_'"), "", true,
       wmi, "<physicalMemory><region address='0xFFFF0' bytes='5F534D5F 00000000 00000000 00000000'/></physicalMemory>"},
      {"an entry point of the 2.1 errata's 1Eh bytes", erratumEntryPoint(dump(identity)), "", true,
       entryPointProperties + structures},
      {"an entry point of the 2.1 errata's 1Eh bytes without WMI", erratumEntryPoint(dump(identity)), "wmi='off'",
       true, entryPointProperties + structures},
      {"a stray anchor before the entry point is passed over", dump(identity, "<damage kind='strayAnchor'/>"),
       "entryPoint='0xF8000' tableAddress='0xF0000'", true, entryPointProperties + structures},
      {"table above the area", dump(identity), "entryPoint='0xF0000' tableAddress='0x7FFE0000'", true,
       entryPointProperties + structures},
      {"table running past the area's end", dump(identity), "entryPoint='0xF0000' tableAddress='0xFFFC0'", true,
       entryPointProperties + structures},
      {"table outside described memory", dump(identity), "entryPoint='0xF0000' tableAddress='0x7FFE0000' tableOutsideMemory='1'",
       true, entryPointProperties},
      {"the count stops the walk", fewer, "", true, entryPointProperties + std::vector<std::string>{"s:0", "s:1"}},
      {"the length stops the walk", longer, "", true, entryPointProperties + structures},
      {"a count too high: the length stops it", dump(identity, "<damage kind='countTooHigh'/>"), "", true,
       entryPointProperties + structures},
      {"WMI off and no driver: nothing", dump(identity), "wmi='off'", false, {}},
      {"WMI size past its array: only the bytes there", dump(identity), "wmiSize='4000'", false, wmi},
      {"WMI size short of its array", dump(identity), "wmiSize='40'", false,
       std::vector<std::string>{"s:0", "p:majorVersion", "p:minorVersion"}},
      {"health driver alone: the BIOS area through it", dump(identity), "", false, entryPointProperties + structures,
       "<healthDriver/>"},
      {"health driver alone, table above the area: read through it too", dump(identity),
       "entryPoint='0xF0000' tableAddress='0x7FFE0000'", false, entryPointProperties + structures, "<healthDriver/>"},
      {"both drivers: the health driver reads, the kernel driver's map is not needed", dump(identity), "", true,
       entryPointProperties + structures, "<healthDriver/><kernelDriver refuse='0x220004'/>"},
      {"the health driver's read fails: no structures, and neither the kernel driver nor WMI", dump(identity), "", true,
       {}, "<healthDriver refuse='0x72154'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetSmbiosForTests();
    if (!c.driver) UninstallDriver("dazedav");
    machine(c.bytes, c.attributes, c.driver, c.sections);
    EXPECT_EQ(outline(GetSmbiosXml()), c.expected);
  }
}

// A dump cut short is refused naming its file (or the section's bytes), as a missing file is: what is left
// of its table would read as a sound machine with fewer devices. Bytes past the stated table are kept.
TEST_F(SmbiosSources, ADumpCutShortIsRefusedNamingIt) {
  const std::vector<std::uint8_t> sound = dump(identity);
  const std::vector<std::uint8_t> sound3 = dump(identity, "", "version='3.2' anchor='_SM3_'");
  const std::size_t table = sound.size() - 0x20;
  auto cut = [](std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
  };
  std::vector<std::uint8_t> longer = sound;
  longer.push_back(0);
  // A 3.x entry point states its table's largest size: the table may end, at its end-of-table structure,
  // before that.
  std::vector<std::uint8_t> roomy3 = sound3;
  roomy3[0x0C] = 0x00, roomy3[0x0D] = 0x20, roomy3[0x0E] = 0, roomy3[0x0F] = 0;  // 2000h bytes at most
  roomy3[0x05] = 0;
  std::uint8_t sum3 = 0;
  for (std::size_t i = 0; i < 0x18; ++i) sum3 = static_cast<std::uint8_t>(sum3 + roomy3[i]);
  roomy3[0x05] = static_cast<std::uint8_t>(0x100 - sum3);
  const std::string file = dir_.file("smbios.bin");
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool inFile;
    std::string refused;  // empty: loaded whole
  } cases[] = {
      {"whole", sound, true, ""},
      {"whole 3.x", sound3, true, ""},
      {"a byte past the stated table", longer, true, ""},
      {"3.x, the table ending before its stated maximum", roomy3, true, ""},
      {"3.x, below its stated maximum, its end-of-table structure cut", cut(roomy3, roomy3.size() - 1), true,
       "smbios: the table dump " + file + " is cut short: its entry point states a table of 8192 bytes, " +
           std::to_string(table - 1) + " follow it"},
      {"the table's last byte cut", cut(sound, sound.size() - 1), true,
       "smbios: the table dump " + file + " is cut short: its entry point states a table of " +
           std::to_string(table) + " bytes, " + std::to_string(table - 1) + " follow it"},
      {"3.x, half its table cut", cut(sound3, 0x20 + table / 2), true,
       "smbios: the table dump " + file + " is cut short: its entry point states a table of " +
           std::to_string(table) + " bytes, " + std::to_string(table / 2) + " follow it"},
      {"no table after the entry point", cut(sound, 0x20), true,
       "smbios: the table dump " + file + " is cut short: its entry point states a table of " +
           std::to_string(table) + " bytes, 0 follow it"},
      {"cut inside the entry point", cut(sound, 0x10), true,
       "smbios: the table dump " + file + " is cut short: its 16 bytes end before its table's place at offset 32"},
      {"3.x cut inside the entry point", cut(sound3, 5), true,
       "smbios: the table dump " + file + " is cut short: its 5 bytes end before its table's place at offset 32"},
      {"the section's bytes cut", cut(sound, sound.size() - 2), false,
       "smbios: the dump in the section's bytes is cut short: its entry point states a table of " +
           std::to_string(table) + " bytes, " + std::to_string(table - 2) + " follow it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inFile) {
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
      std::ofstream(dir_.file("machine.xml")) << "<machine><smbios file='smbios.bin'/></machine>";
    } else {
      std::ofstream(dir_.file("machine.xml")) << "<machine><smbios bytes='" << hex(c.bytes) << "'/></machine>";
    }
    std::string problem;
    const auto firmware = vm::loadSmbiosFirmware(dir_.path, &problem);
    EXPECT_EQ(problem, c.refused);
    if (c.refused.empty()) {
      ASSERT_NE(firmware, nullptr);
      EXPECT_EQ(firmware->table, std::vector<std::uint8_t>(c.bytes.begin() + 0x20, c.bytes.end()));
    } else {
      EXPECT_EQ(firmware, nullptr);
    }
  }
}

// A table address is laid into the entry point: one its address field cannot hold is refused, naming it,
// rather than the table laid where the entry point does not point.
TEST_F(SmbiosSources, ATableAddressTheEntryPointCannotHoldIsRefused) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* address;
    std::string refused;  // empty: loaded, the entry point naming the table
  } cases[] = {
      {"2.x, the last 32-bit page", dump(identity), "0xFFFFF000", ""},
      {"2.x, at 4 GB", dump(identity), "0x100000000",
       "smbios: a 2.x entry point cannot name a table at 100000000h, above FFFFFFFFh"},
      {"2.x, far above", dump(identity), "0x123456789A",
       "smbios: a 2.x entry point cannot name a table at 123456789Ah, above FFFFFFFFh"},
      {"3.x, at 4 GB", dump(identity, "", "version='3.2' anchor='_SM3_'"), "0x100000000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_.file("machine.xml"))
        << "<machine><smbios bytes='" << hex(c.bytes) << "' tableAddress='" << c.address << "'/></machine>";
    std::string problem;
    const auto firmware = vm::loadSmbiosFirmware(dir_.path, &problem);
    EXPECT_EQ(problem, c.refused);
    if (!c.refused.empty()) {
      EXPECT_EQ(firmware, nullptr);
      continue;
    }
    ASSERT_NE(firmware, nullptr);
    platform::setSmbiosFirmware(firmware);
    std::vector<std::uint8_t> entryPoint(firmware->entryPoint.size());
    platform::overlaySmbiosOnPhysicalRead(firmware->entryPointAddress, entryPoint.size(), entryPoint.data());
    platform::SmbiosEntryPointFacts facts;
    ASSERT_TRUE(platform::readSmbiosEntryPoint(entryPoint, facts));
    EXPECT_EQ(facts.tableAddress, std::stoull(c.address, nullptr, 16));
  }
}

void throwingDecoder(const std::uint8_t*, const SmbiosStrings&, int, XmlObject&) {
  throw std::runtime_error("decoder failed");
}

// The identity is what the whole document says, read from its two structures alone; it is kept for the
// table it was read from, and a changed table, or a damaged or foreign item, is read afresh.
TEST_F(SmbiosSources, TheIdentityIsReadOnceForEachTable) {
  const std::string state = platform::joinPath(platform::machineStateDirectory(writeDir_.path), "smbios-identity");
  machine(dump(identity));
  const SmbiosIdentity first = GetSmbiosIdentity();
  XmlObject whole = GetSmbiosXml();
  EXPECT_EQ(first.manufacturer, whole.getValue("structure[@type='1']/property[@name='manufacturer']/@value"));
  EXPECT_EQ(first.productName, "Calvorin Aster");
  EXPECT_EQ(first.serverSystemId, whole.getValue("structure[@type='195']/property[@name='ServerSystemID']/@value"));
  EXPECT_FALSE(first.serverSystemId.empty());

  // A kept answer is taken as it stands while the table is the same.
  std::string kept;
  ASSERT_TRUE(platform::readFile(state, kept));
  const std::string key = kept.substr(0, kept.find('\n') + 1);
  testsupport::writeTextFile(state, key + "Kept\nKept product\n\n");
  EXPECT_EQ(GetSmbiosIdentity().productName, "Kept product");
  EXPECT_EQ(GetSmbiosIdentity().serverSystemId, "");

  // Another table (the product name changed) is walked again; so is a damaged item.
  std::string other = identity;
  other.replace(other.find("Calvorin Aster"), 14, "Calvorin Beryl");
  machine(dump(other));
  EXPECT_EQ(GetSmbiosIdentity().productName, "Calvorin Beryl");
  testsupport::writeTextFile(state, "garbage");
  EXPECT_EQ(GetSmbiosIdentity().productName, "Calvorin Beryl");

  // Without the structures the defaults stand.
  machine(dump("<structure type='127' handle='0x7F00'/>"));
  const SmbiosIdentity none = GetSmbiosIdentity();
  EXPECT_EQ(none.manufacturer, "???");
  EXPECT_EQ(none.productName, "???");
  EXPECT_EQ(none.serverSystemId, "");

  // A firmware whose ways differ (the table not in memory) is never kept.
  std::remove(state.c_str());
  machine(dump(identity), "tableOutsideMemory='1'");
  vm::detail::resetSmbiosForTests();
  EXPECT_EQ(GetSmbiosIdentity().productName,
            GetSmbiosXml().getValue("structure[@type='1']/property[@name='productName']/@value", "???"));
  EXPECT_FALSE(platform::fileExists(state));
}

// An identity that a failed read left at its defaults is not kept for the table: once the driver reads
// again, the next process finds the table's identity, not "???".
TEST_F(SmbiosSources, AnIdentityTheDriverFailedToReadIsNotKept) {
  const std::string state = platform::joinPath(platform::machineStateDirectory(writeDir_.path), "smbios-identity");
  struct Case {
    const char* name;
    bool kernelDriver;
    std::string failing;
  };
  const Case cases[] = {
      {"the kernel driver refuses the map", true, "<kernelDriver refuse='0x220004'/>"},
      {"the health driver refuses the read", false, "<healthDriver refuse='0x72154'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state.c_str());
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetSmbiosForTests();
    if (!c.kernelDriver) UninstallDriver("dazedav");
    machine(dump(identity), "", c.kernelDriver, c.failing);
    EXPECT_EQ(GetSmbiosIdentity().productName, "???");
    EXPECT_FALSE(platform::fileExists(state));

    // The next process, the driver reading again.
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetSmbiosForTests();
    machine(dump(identity), "", c.kernelDriver, c.kernelDriver ? "" : "<healthDriver/>");
    EXPECT_EQ(GetSmbiosIdentity().productName, "Calvorin Aster");
    EXPECT_TRUE(platform::fileExists(state));
  }
}

// The structures of a few types are walked once for each set of types and each firmware installed; the
// same set asked again is the first answer, another set or another firmware is walked anew.
TEST_F(SmbiosSources, AFewTypesAreReadOnceForEachFirmware) {
  static int decoded;
  decoded = 0;
  vm::detail::overrideSmbiosDecoderForTests(1, [](const std::uint8_t* s, const SmbiosStrings& t, int n, XmlObject& e) {
    ++decoded;
    PrintSystemInformation(s, t, n, e);
  });
  const auto product = [](const XmlObject& smbios) {
    return smbios.getValue("structure[@type='1']/property[@name='productName']/@value", "");
  };
  SmbiosTypeSet system, identityTypes;
  system.set(1);
  identityTypes.set(1);
  identityTypes.set(195);
  machine(dump(identity));
  EXPECT_EQ(product(GetSmbiosXmlOfTypes(system)), "Calvorin Aster");
  const int once = decoded;
  EXPECT_GT(once, 0);
  const XmlObject again = GetSmbiosXmlOfTypes(system);
  EXPECT_EQ(decoded, once);
  EXPECT_EQ(product(again), "Calvorin Aster");
  EXPECT_EQ(again.selectNodes("structure[@type='195']").size(), 0u);
  // Another set is its own walk, with its own structures.
  const XmlObject both = GetSmbiosXmlOfTypes(identityTypes);
  EXPECT_GT(decoded, once);
  EXPECT_EQ(both.selectNodes("structure[@type='195']").size(), 1u);

  std::string other = identity;
  other.replace(other.find("Calvorin Aster"), 14, "Calvorin Beryl");
  machine(dump(other));
  EXPECT_EQ(product(GetSmbiosXmlOfTypes(system)), "Calvorin Beryl");
  EXPECT_EQ(product(GetSmbiosXmlOfTypes(identityTypes)), "Calvorin Beryl");
}

TEST_F(SmbiosSources, AThrowInTheMemoryWalkLeavesWmiAloneInTheResult) {
  machine(dump(identity));
  vm::detail::overrideSmbiosDecoderForTests(3, throwingDecoder);
  // WMI meets the same decoder again, and its throw reaches the caller, with nothing cached.
  EXPECT_THROW(GetSmbiosXml(), std::runtime_error);
  vm::detail::overrideSmbiosDecoderForTests(3, nullptr);
  // A decoder that fails in the memory walk alone: WMI's decoding replaces what the memory walk had added.
  static int calls;
  calls = 0;
  vm::detail::overrideSmbiosDecoderForTests(3, [](const std::uint8_t* s, const SmbiosStrings& t, int n, XmlObject& e) {
    if (calls++ == 0) throw std::runtime_error("decoder failed");
    PrintSystemEnclosure(s, t, n, e);
  });
  const std::vector<std::string> wmi = structures + std::vector<std::string>{"p:majorVersion", "p:minorVersion"};
  EXPECT_EQ(outline(GetSmbiosXml()), wmi);
}

TEST_F(SmbiosSources, TheTableIsReadOncePerProcess) {
  machine(dump(identity));
  ASSERT_TRUE(platform::changeDirectory(dir_.path));
  setDebugOutputEnabled(true);
  const std::string first = GetSmbiosXmlText();
  EXPECT_NE(first.find("Calvorin Aster"), std::string::npos);
  // Later calls answer from the first build, whatever the hardware does now; each rewrites the copy, in
  // the write directory (never the current one).
  const std::string copy = platform::joinPath(platform::currentWriteDirectory(), "smbios.xml");
  platform::setSmbiosFirmware(nullptr);
  std::remove(copy.c_str());
  EXPECT_EQ(GetSmbiosXmlText(), first);
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first + "\n");
  EXPECT_FALSE(platform::fileExists(dir_.file("smbios.xml")));
  platform::changeDirectory("/");
}

// The text asked for first is written structure by structure as the table is walked; it must be what
// the whole element writes, on either road, and the element asked for after it must be that element.
TEST_F(SmbiosSources, TheTextWrittenWhileWalkingIsTheElementsText) {
  std::string defaultTable;
  {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/machines/default/smbios.xml");
    defaultTable = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The default table's structures over and over, past what a 2.x entry point can state.
  XmlObject description(defaultTable);
  std::string repeated;
  int handle = 1;
  while (handle < 2000)
    for (const XmlObject& s : description.getChildren()) {
      if (s.getName() != "structure" || s.getAttribute("type") == "127" || handle >= 2000) continue;
      XmlObject copy(s);
      copy.setIntAttribute("handle", handle++, 10);
      repeated += copy.toString();
    }
  const std::vector<std::uint8_t> large =
      dump(repeated + "<structure type='127' handle='2000'/>", "", "version='3.0' anchor='_SM3_'");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string attributes;
    bool driver;
  };
  const Case cases[] = {
      {"default table, BIOS area", smbiostable::buildFromXml(defaultTable), "", true},
      {"default table, WMI", smbiostable::buildFromXml(defaultTable), "", false},
      {"2,000 structures, WMI", large, "", true},
      {"the count stops the walk", [] {
         std::vector<std::uint8_t> d = dump(identity);
         patchEntryPoint(d, 0x1C, 2);
         return d;
       }(), "", true},
      {"WMI off and no driver: an empty element", dump(identity), "wmi='off'", false},
  };
  const auto fresh = [](bool driver) {
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetSmbiosForTests();
    if (!driver) UninstallDriver("dazedav");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.driver);
    machine(c.bytes, c.attributes, c.driver);
    const std::string element = GetSmbiosXml().toString();
    EXPECT_EQ(GetSmbiosXmlText(), element);
    fresh(c.driver);
    machine(c.bytes, c.attributes, c.driver);
    EXPECT_EQ(GetSmbiosXmlText(), element);
    EXPECT_EQ(GetSmbiosXml().toString(), element);
    EXPECT_EQ(GetSmbiosXmlText(), element);
  }
  // The last element has no children: written closed in its start tag.
  EXPECT_EQ(GetSmbiosXmlText().find("</structure>"), std::string::npos);

  // A memory walk that fails part way leaves only WMI's structures in the text, as in the element.
  fresh(true);
  machine(dump(identity));
  static int calls;
  calls = 0;
  vm::detail::overrideSmbiosDecoderForTests(3, [](const std::uint8_t* s, const SmbiosStrings& t, int n, XmlObject& e) {
    if (calls++ == 0) throw std::runtime_error("decoder failed");
    PrintSystemEnclosure(s, t, n, e);
  });
  const std::string element = GetSmbiosXml().toString();
  fresh(true);
  calls = 0;
  const std::string text = GetSmbiosXmlText();
  EXPECT_EQ(text, element);
  // A walk that fails on both roads caches nothing: the next call walks again.
  fresh(true);
  vm::detail::overrideSmbiosDecoderForTests(3, throwingDecoder);
  EXPECT_THROW(GetSmbiosXmlText(), std::runtime_error);
  vm::detail::overrideSmbiosDecoderForTests(3, nullptr);
  EXPECT_EQ(GetSmbiosXmlText(), GetSmbiosXml().toString());
}

TEST_F(SmbiosSources, AHolderKilledWithTheLockBlocksNobody) {
  machine(dump(identity));
  const std::string marker = dir_.file("held");
  pid_t child = ::fork();
  if (child == 0) {
    platform::NamedLock lock(joinPath(getWriteDirectory(), "locks"), "legacy_smbios_mutex");
    if (lock.lock(0) == platform::NamedLock::Result::Obtained) std::ofstream(marker) << "1";
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(marker));
  // While it lives the lock is taken.
  platform::NamedLock probe(joinPath(getWriteDirectory(), "locks"), "legacy_smbios_mutex");
  EXPECT_FALSE(probe.tryLock());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(GetSmbiosXml().getValue("structure[@type='1']/property[@name='manufacturer']/@value"), "Korvane");
}

TEST_F(SmbiosSources, TheHostsTablesComeFromSysfs) {
  // A sysfs tree as Linux lays it out: the entry point names the table where the firmware put it.
  std::vector<std::uint8_t> d = dump(identity);
  d[0x18] = 0x00, d[0x19] = 0x00, d[0x1A] = 0xFE, d[0x1B] = 0x7F;  // 7FFE0000h
  patchEntryPoint(d, 0x1C, 6);
  const std::string tables = dir_.path + "/sys/firmware/dmi/tables";
  std::filesystem::create_directories(tables);
  std::ofstream(tables + "/smbios_entry_point", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), 0x1F);
  std::ofstream(tables + "/DMI", std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data() + 0x20), static_cast<std::streamsize>(d.size() - 0x20));
  std::ofstream(dir_.file("machine.xml")) << "<machine><smbios source='host' sysfs='" << dir_.path << "/sys'/></machine>";
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  XmlObject smbios = GetSmbiosXml();
  EXPECT_EQ(outline(smbios), entryPointProperties + structures);
  EXPECT_EQ(smbios.getValue("property[@name='structTableAddr']/@value"), "2147352576");

  // Linux gives an entry point of the 2.1 errata's length as the 1Eh bytes it states.
  const std::vector<std::uint8_t> erratum = erratumEntryPoint(d);
  std::ofstream(tables + "/smbios_entry_point", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(erratum.data()), 0x1E);
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
  ASSERT_NE(platform::smbiosFirmware(), nullptr);
  vm::detail::resetSmbiosForTests();
  smbios = GetSmbiosXml();
  EXPECT_EQ(outline(smbios), entryPointProperties + structures);
  EXPECT_EQ(smbios.getValue("property[@name='entryPointLength']/@value"), "30");

  // Without the tables the description says why, and there is no firmware.
  std::filesystem::remove(tables + "/DMI");
  std::string problem;
  EXPECT_EQ(vm::loadSmbiosFirmware(dir_.path, &problem), nullptr);
  EXPECT_NE(problem.find("this host offers no SMBIOS tables in " + tables), std::string::npos) << problem;
}

}  // namespace
