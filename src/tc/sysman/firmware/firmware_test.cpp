// The firmware's tables as the board component reads them, against a simulated machine of each test's
// own whose physical memory holds the tables built here, damaged ones included.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "debugcapture.h"
#include "dmidecode.h"
#include "platform/firmware/firmware_layout.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/windows/service_manager.h"
#include "smbiostable.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/firmware/acpidirectory.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/compliancetests.h"
#include "tc/sysman/firmware/firmwaretestsupport.h"
#include "tc/sysman/firmware/tpmdevice.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/health/healthsimmachine.h"
#include "vm/smbios/smbiostestsupport.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using firmwaretest::hex;
using firmwaretest::rsdp;
using firmwaretest::table;
using firmwaretest::withEntries;

// Stands in for the component's report callback: whatever is reported is dropped and the answer is
// null.
char* ignoreReport(const char*) { return nullptr; }

// The fixture gives each test an empty current directory of its own and puts the process-wide
// state back before and after. A test first calls describe() to build the machine, then writes
// configuration files or calls factory(), and last asks the code under test. Calling describe()
// again inside one test starts over, which is how the table-driven tests run their cases.
class Firmware : public ::testing::Test {
 protected:
  // The change of directory comes before the reset of the diag configuration, because
  // diagconfig.xml is looked up in the current directory and a test must not see the one of the
  // directory it was started from.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.path);
    vm::detail::resetDiagConfigForTests();
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreReport);
    // The compliance tests' logs go to the write directory the process first saw: made again here when
    // an earlier test removed it, and removed after this one.
    const std::filesystem::path written = GetWriteDirectory();
    // create_directories returns true just when it made something, so madeWriteDir_ stays empty
    // for a directory that was there before, and TearDown then leaves that one alone.
    if (!std::filesystem::exists(written) && std::filesystem::create_directories(written)) madeWriteDir_ = written;
    complianceFiles_.emplace();
  }
  void TearDown() override {
    complianceFiles_.reset();
    currentTestComponent = nullptr;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not keep the steps below from running.
    std::error_code ignored;
    if (!madeWriteDir_.empty()) std::filesystem::remove_all(madeWriteDir_, ignored);
    // The machine goes before the resets, so that nothing read from it is kept for the next test.
    machine_.reset();
    detail::resetAcpiTablesForTests();
    vm::detail::resetSmbiosForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    // The process leaves the temporary directory here, before cwd_ is destroyed along with the
    // fixture; a process's current directory cannot be removed on Windows.
    std::filesystem::current_path(previous_);
    vm::detail::resetDiagConfigForTests();
  }
  // The description's sections inside <machine>; the kernel driver runs unless `driver` is false.
  void describe(const std::string& sections, bool driver = true, const std::string& pciSummary = "") {
    // The old machine must be gone before the new one is built. The assignment further down would
    // otherwise construct the new one first and destroy the old one after it, with two alive at
    // once.
    machine_.reset();
    // Takes back what factory() wrote for an earlier case. For the same reason factory() has to be
    // called after describe(), not before it.
    std::filesystem::remove(cwd_.file("diagconfig.xml"));
    vm::detail::resetDiagConfigForTests();
    // The ACPI directory and the SMBIOS table are kept once loaded. Without these resets a second
    // case would be answered from the tables of the first.
    detail::resetAcpiTablesForTests();
    vm::detail::resetSmbiosForTests();
    machine_ = std::make_unique<healthtest::Machine>("<machine>" + sections + "</machine>");
    platform::ServiceConfig config;
    config.name = dazedav::serviceName;
    config.displayName = dazedav::displayName;
    config.type = platform::ServiceType::KernelDriver;
    config.startType = platform::ServiceStartType::Auto;
    // The service is installed in both cases; without the driver it is merely stopped. Code that
    // needs the driver then has to find another way to the tables.
    platform::setPreinstalledService(config, driver ? platform::ServiceState::Running : platform::ServiceState::Stopped);
    vm::detail::resetPhysicalHardwareForTests();
    drivertest::useStandInPciSummary(pciSummary);
  }
  // Switches the process to factory mode through diagconfig.xml in the current directory. The
  // reset makes the next query read the new file instead of what was loaded before.
  void factory() {
    testsupport::writeTextFile(cwd_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    vm::detail::resetDiagConfigForTests();
  }

  // Declared first and so destroyed last, after the members that may still refer to files in it.
  testsupport::TempDir cwd_{"firmwarecwd"};
  std::filesystem::path previous_, madeWriteDir_;
  SysManTestComponent component_;
  // Null until the first describe(), so a test that uses machine_ directly has to call that first.
  std::unique_ptr<healthtest::Machine> machine_;
  // An earlier test's configuration twin or logs are not this one's.
  std::optional<firmwaretest::ComplianceFiles> complianceFiles_;
};

// An SMBIOS table holding a type-224 structure with the given status byte (none without one).
std::string smbiosWithTpm(int status) {
  // The type 0 structure is there in each case, so a negative status gives a valid table that
  // merely lacks type 224, not an empty one. With a status the structure is 5 bytes long: the
  // 4-byte header and the status at offset 4.
  std::string structures = "<structure type='0' handle='0x0000' length='0x18'/>";
  if (status >= 0)
    structures += formatString("<structure type='224' handle='0xE000' length='0x05'><byte offset='4' value='%d'/>"
                               "</structure>",
                               status);
  const std::vector<std::uint8_t> dump =
      smbiostable::buildFromXml("<smbiosTable version=\"2.8\" anchor=\"_SM_\">" + structures + "</smbiosTable>");
  return "<smbios bytes='" + hex(dump) + "'/>";
}

std::string property(const XmlObject& element, const char* name) {
  // A missing property gives "(none)" and one with an empty value gives "". The cases below need
  // that difference: status 3 has a Status property without text, while hwPath is left out
  // altogether outside the factory.
  const XmlObject* p = element.selectNode("property", std::string("@name='") + name + "'");
  return p ? p->getAttribute("value") : "(none)";
}

TEST_F(Firmware, TheSmbiosStatusGivesTheModulesProperties) {
  // The hardware path takes two conditions, factory mode and a status other than 0: status 5 has
  // none outside the factory and "1/1/TPM" inside, and status 0 has none even in the factory.
  const struct {
    int status;
    bool inFactory;
    const char* measuring;
    const char* state;
    const char* path;
  } cases[] = {
      {5, false, "Yes", "Present/Enabled", "(none)"}, {5, true, "Yes", "Present/Enabled", "1/1/TPM"},
      {3, true, "No", "", "1/1/TPM"},                 {0, true, "No", "Not Present", "(none)"},
      {6, false, "Yes", "Present/Disabled", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formatString("status %d%s", c.status, c.inFactory ? " factory" : ""));
    describe(smbiosWithTpm(c.status));
    // Has to follow describe(), which deletes diagconfig.xml.
    if (c.inFactory) factory();
    // The high byte FFh tells a structure that was found from none at all. Status 5 is read as
    // FF05h, and status 0 as FF00h, which still differs from the plain 0 returned when there is no
    // type 224 structure.
    EXPECT_EQ(GetTpmStatusFromSmbios(), 0xFF00 | c.status);
    TPMDevice tpm("TPMDevice");
    // The status is set by hand before Discover, which derives the three properties from it.
    tpm.tpmStatus = GetTpmStatusFromSmbios();
    XmlObject element(tpm.Discover(false));
    EXPECT_EQ(element.getAttribute("caption"), "TPM Device");
    EXPECT_EQ(element.getAttribute("description"), "Trusted Platform Module");
    EXPECT_EQ(property(element, "optionRomMeasuring"), c.measuring);
    EXPECT_EQ(property(element, "Status"), c.state);
    EXPECT_EQ(property(element, "hwPath"), c.path);
    // Neither a copy nor the stream keeps the status.
    TPMDevice copy(tpm);
    // The original holds a nonzero value here even for status 0 (FF00h), so a copy that took the
    // status over would show in each case.
    EXPECT_EQ(copy.tpmStatus, 0);
  }
}

TEST_F(Firmware, AStatusThatIsNoNumberReadsAsZeroSoTheModuleIsNotPresent) {
  // Starts at 7 to show that a failed parse writes 0 into the result and does not leave the old
  // value standing.
  std::uint16_t value = 7;
  EXPECT_FALSE(parseUnsignedShort("x", value, 10));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(parseUnsignedShort("12", value, 10));
  EXPECT_EQ(value, 12);
  describe("");
  TPMDevice tpm("TPMDevice");
  // FF00h is what a structure with status byte 0 gives. The value itself is not zero, so "Not
  // Present" has to come from its low byte.
  tpm.tpmStatus = 0xFF00;
  XmlObject element(tpm.Discover(false));
  EXPECT_EQ(property(element, "optionRomMeasuring"), "No");
  EXPECT_EQ(property(element, "Status"), "Not Present");
}

TEST_F(Firmware, WithoutSmbiosStatusTheScanChainTellsWhetherAModuleIsThere) {
  // The rows differ in the last byte of the chain: 10h and 18h mean no module, 00h and 08h mean
  // one. It is bit 10h that decides, and bit 08h changes nothing.
  const struct {
    const char* chain;
    bool present;
  } cases[] = {{"00 00 00 10", false}, {"00 00 00 18", false}, {"00 00 00 00", true}, {"00 00 00 08", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    // The same device is described twice and the two must agree. The configuration bytes are
    // little-endian, so 10 0E 03 B2 are the ids 0E10h and B203h of the summary entry, both at bus
    // 0, device 3.
    describe(std::string("<pci><function bus='0' device='3' config='10 0E 03 B2' scanChain='") + c.chain +
                 "'/></pci>",
             true, drivertest::pciSummaryEntry("0E10", "B203", 0, 3, 0));
    // Makes sure that SMBIOS gives no status here, so that the answer below can come from the scan
    // chain alone.
    EXPECT_EQ(GetTpmStatusFromSmbios(), 0);
    EXPECT_EQ(IsTpmPresent(false), c.present);
  }
  // With no such device on the machine the answer is false as well. The two debug lines tell this
  // case from a device whose chain says there is no module.
  describe("", true, "");
  bool present = true;
  const std::string debug = testsupport::debugOutputOf([&] { present = IsTpmPresent(false); });
  EXPECT_FALSE(present);
  EXPECT_NE(debug.find("No scan chain device\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("No scan chain\n"), std::string::npos);
}

// The BIOS area with an RSDP at F8000h naming an RSDT at 100000h whose entries are the tables after it.
std::string acpiMemory(const std::vector<std::vector<std::uint8_t>>& tables, std::uint32_t rsdtLength = 0) {
  // The RSDT has one entry per table, and table i lies at 100000h + 1000h * (i + 1): the first at
  // 101000h, the second at 102000h. A table longer than 1000h bytes would run into the next
  // region.
  std::vector<std::uint8_t> rsdt = withEntries(tables.size(), 0x100000);
  // Overwrites the little-endian length field at bytes 4 to 7 after the table is built, leaving
  // the entries as they are. A length of 42 is thus stored as 2A 00 00 00 over a table that still
  // holds both entries. 0 keeps the length as built.
  if (rsdtLength) rsdt[4] = rsdtLength & 0xFF, rsdt[5] = (rsdtLength >> 8) & 0xFF, rsdt[6] = (rsdtLength >> 16) & 0xFF,
                  rsdt[7] = static_cast<std::uint8_t>(rsdtLength >> 24);
  std::string regions = "<physicalMemory><region address='0xF8000' bytes='" + hex(rsdp(0x100000)) + "'/>" +
                        "<region address='0x100000' bytes='" + hex(rsdt) + "'/>";
  for (std::size_t i = 0; i < tables.size(); ++i)
    regions += formatString("<region address='0x%zX' bytes='", 0x100000 + 0x1000 * (i + 1)) + hex(tables[i]) + "'/>";
  return regions + "</physicalMemory>";
}

TEST_F(Firmware, TheTcpaTableIsFoundThroughTheRsdtOfTheBiosArea) {
  const std::vector<std::uint8_t> facp = table("FACP", std::vector<std::uint8_t>(80)), tcpa = table("TCPA", {0, 0});
  // The entry count is the length less the 36-byte header, divided by 4 and rounded down. 44 gives
  // two entries, and 42 gives one, so the TCPA table is put first in that case. 36 and 20 give
  // none; a length below the header must not wrap round to a huge count.
  const struct {
    const char* name;
    std::vector<std::vector<std::uint8_t>> tables;
    std::uint32_t rsdtLength;  // 0: as built
    bool loads;
    std::uint32_t tcpaAt;
  } cases[] = {
      {"second entry", {facp, tcpa}, 0, true, 0x102000},
      {"no TCPA", {facp}, 0, true, 0},
      {"length 36: no entries", {facp, tcpa}, 36, true, 0},
      {"length 20: no entries", {facp, tcpa}, 20, true, 0},
      {"length 42: one whole entry", {tcpa, facp}, 42, true, 0x101000},
      {"length FFFFFFFFh runs past the address space", {facp, tcpa}, 0xFFFFFFFF, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe(acpiMemory(c.tables, c.rsdtLength));
    // The order of these checks matters. This one needs the directory still unloaded, as
    // describe() leaves it, and the next one loads it as a side effect.
    EXPECT_EQ(FindAcpiTable("TCPA"), 0u) << "before the directory is loaded";
    EXPECT_EQ(IsTcpaTableInRom(), c.tcpaAt != 0) << "the search loads the directory itself";
    // The directory has been loaded, or has failed to load, by the search above. Asking again has
    // to give the same answer.
    EXPECT_EQ(LoadAcpiTables(), c.loads);
    EXPECT_EQ(FindAcpiTable("TCPA"), c.tcpaAt);
    // The length is reported as the table states it, even 20 or 42, and not rounded to whole
    // entries. As built with two tables it is 36 + 4 * 2 = 44. A directory that did not load
    // reports 0.
    EXPECT_EQ(GetRsdtLength(), c.loads ? (c.rsdtLength ? c.rsdtLength : 36 + 4 * c.tables.size()) : 0);
    // With true the question is settled by the TCPA table, since this machine has no scan chain
    // device to ask.
    EXPECT_EQ(IsTpmPresent(true), c.tcpaAt != 0);
  }
}

TEST_F(Firmware, WithoutTheKernelDriverTheFirmwareTableCallAnswers) {
  const std::vector<std::uint8_t> tcpa = table("TCPA", {0, 0});
  describe(acpiMemory({table("FACP", std::vector<std::uint8_t>(80)), tcpa}), false);
  bool present = false;
  // The result alone does not show which way was taken, so the debug output is captured to prove
  // that the system's firmware table call was used.
  const std::string debug = testsupport::debugOutputOf([&] { present = IsTcpaTablePresent(); });
  EXPECT_TRUE(present);
  EXPECT_NE(debug.find("Found the entry  to GetSystemFirmwareTable function \n"), std::string::npos) << debug;
  EXPECT_EQ(FindAcpiTable("TCPA"), 0u) << "the driver's way was not taken";
  // The same way has to answer no when the table is missing, so the yes above does not just come
  // from the call being available.
  describe(acpiMemory({table("FACP", std::vector<std::uint8_t>(80))}), false);
  EXPECT_FALSE(IsTcpaTablePresent());
}

TEST_F(Firmware, TheTpmStepMakesTheDeviceFromTheFirstSourceThatHasOne) {
  // Each case has this device, so the scan chain would report a module in the first case too. The
  // SMBIOS status wins there.
  const std::string scanChainPresent = "<pci><function bus='0' device='3' config='10 0E 03 B2' scanChain='00 00 00 00'/></pci>";
  const std::string summary = drivertest::pciSummaryEntry("0E10", "B203", 0, 3, 0);
  struct Case {
    const char* name;
    std::string sections;
    std::string configuration;
    std::string status;  // of the device made; empty for none
  };
  // 65281 is FF01h, the status byte 1 with the high byte of a structure that was found. A device
  // made from the scan chain keeps status 0, and it is made just when the configuration lists the
  // apparatus; the SMBIOS status needs no such entry.
  const Case cases[] = {
      {"SMBIOS status", smbiosWithTpm(1) + scanChainPresent, "<SYSTEM/>", "65281"},
      {"scan chain, apparatus listed", smbiosWithTpm(-1) + scanChainPresent,
       "<SYSTEM><APPARATUS desc='Trusted Platform Module'/></SYSTEM>", "0"},
      {"scan chain, no apparatus", smbiosWithTpm(-1) + scanChainPresent, "<SYSTEM/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.sections, true, summary);
    // A component of its own for each case, because a device made in an earlier case would still
    // be found in a shared one.
    SysManTestComponent component;
    component.systemConfiguration = XmlObject(c.configuration);
    const std::string debug =
        testsupport::debugOutputOf([&] { component.TpmDiscovery(component.systemConfiguration); });
    Device* tpm = component.FindDevice("TPMDevice0");
    // The assertion ends the test on a mismatch, so below it a null device means that none was
    // expected.
    ASSERT_EQ(tpm != nullptr, !c.status.empty()) << debug;
    if (tpm) {
      EXPECT_EQ(std::to_string(static_cast<TPMDevice*>(tpm)->tpmStatus), c.status);
      EXPECT_EQ(tpm->GetCaption(), "TPM Device");
    } else {
      EXPECT_NE(debug.find("No TPM entry in sysconf\n"), std::string::npos) << debug;
    }
  }
}

// "passed" or the error's caption.
std::string outcomeOf(::Test& test) {
  XmlObject command("<test/>");
  try {
    // The compliance tests report their failures by throwing. "failed" marks a false that came
    // back without an error, which no case expects.
    return test.DoRun(command) ? "passed" : "failed";
  } catch (const ZunError& error) {
    return error.caption;
  }
}

std::string fileText(const std::string& path) {
  // The result of the read is dropped, so a caller cannot tell a file that could not be read from
  // an empty one. Where that matters the test checks for existence or for empty text itself.
  std::string text;
  platform::readFile(path, text);
  return text;
}

// RSDT entries for the IPMI walk: an SPMI table (type 38's interface) or none.
std::vector<std::uint8_t> spmi() { return table("SPMI", {1, 0, 0, 0x02, 0x01, 0x01}); }

TEST_F(Firmware, TheIpmiTestFindsTheRsdpAndWalksItsRsdtForTheSpmiTable) {
  const std::vector<std::uint8_t> facp = table("FACP", std::vector<std::uint8_t>(80));
  struct Case {
    const char* name;
    std::string memory;
    const char* outcome;
    std::vector<const char*> lines;  // each in ipmi.log, in this order
    const char* absent;              // a text ipmi.log must not hold
  };
  // One region of physical memory; addresses that no region covers cannot be read.
  auto at = [](std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return formatString("<region address='0x%X' bytes='", address) + hex(bytes) + "'/>";
  };
  // The usual tables: an RSDT at 100000h with two entries, FACP at 101000h and SPMI at 102000h.
  // The SPMI table comes second, so the walk has to go on past the first entry to find it.
  const std::string rsdt2 = at(0x100000, withEntries(2, 0x100000)) + at(0x101000, facp) + at(0x102000, spmi());
  auto memory = [](const std::string& regions, const char* attributes = "") {
    return std::string("<physicalMemory ") + attributes + ">" + regions + "</physicalMemory>";
  };
  // The built length of 44 has zeros in its three upper bytes, so setting byte 4 to 20 makes the
  // whole length 20. Four bytes of FFh make it 4294967295.
  std::vector<std::uint8_t> shortRsdt = withEntries(2, 0x100000), hugeRsdt = withEntries(2, 0x100000);
  shortRsdt[4] = 20;
  hugeRsdt[4] = hugeRsdt[5] = hugeRsdt[6] = hugeRsdt[7] = 0xFF;
  std::vector<std::uint8_t> outside = withEntries(2, 0x100000);
  // Byte 36 is the first entry after the header. It now points to FFFFFFF0h, where the machine has
  // no memory, while the second entry still names 102000h and has to be reached.
  firmwaretest::putWord(outside, 36, 0xFFFFFFF0);
  // Three checks are counted: the RSDP, its checksum and the SPMI table. The SPMI table decides
  // the outcome, so a bad checksum gives 2 passed and 1 failed and the test still passes. Where
  // both areas hold an RSDP, the upper one names 200000h, where there is no table, so the run can
  // pass only through the lower one. 1052672 is 101000h in decimal.
  const Case cases[] = {
      {"upper memory", memory(at(0xE4000, rsdp(0x100000)) + rsdt2), "passed",
       {"  RSDP Structure Found.\n", "  OEMID: VK    \n", "  RsdtAddress is: 0x100000\n", "  RDSP found in upper memory.\n",
        "  RDSP checksum valid.\n", "  RSDT Length: 44\n", "Counter: 0 Address: 1052672\n", "Signature: FACP\n",
        "Signature: SPMI\n", "  - SPMI Record found. \n", " Number of Tests passed: 3  Number of Tests failed: 0 \n"},
       "FAIL"},
      {"both areas: the lower one", memory(at(0x9FC00, rsdp(0x100000)) + at(0xE4000, rsdp(0x200000)) + rsdt2), "passed",
       {" - RDSP found in lower memory \n"}, "upper memory"},
      {"bad checksum still walks", memory(at(0xE4000, rsdp(0x100000, false)) + rsdt2), "passed",
       {" RDSP checksum invalid!\n", "SPMI Record found\n", "Number of Tests passed: 2  Number of Tests failed: 1 \n"},
       "checksum valid"},
      {"no SPMI", memory(at(0xE4000, rsdp(0x100000)) + at(0x100000, withEntries(1, 0x100000)) + at(0x101000, facp)),
       "IPMI test failed", {"Signature: FACP\n", " FAIL: Could not locate any SPMI Records\n"}, "SPMI Record found"},
      {"RSDT length 20: no entries", memory(at(0xE4000, rsdp(0x100000)) + at(0x100000, shortRsdt)), "IPMI test failed",
       {"  RSDT Length: 20\n", " FAIL: Could not locate any SPMI Records\n"}, "Counter:"},
      {"RSDT length FFFFFFFFh", memory(at(0xE4000, rsdp(0x100000)) + at(0x100000, hugeRsdt)), "IPMI test failed",
       {"  RSDT Length: 4294967295\n", "Could not copy physical memory into buffer.\n"}, "Counter:"},
      {"a table outside memory is passed over",
       memory(at(0xE4000, rsdp(0x100000)) + at(0x100000, outside) + at(0x102000, spmi())), "passed",
       {"Counter: 0 Address: 4294967280\n", "Could not copy physical memory into buffer.\nCounter: 1",
        "SPMI Record found\n"},
       "Signature: \n"},
      {"no RSDP: no walk", memory(at(0xFFFF0, rsdp(0x100000)) + rsdt2), "IPMI test failed",
       {"Could not find RSDP Structure.\n", " FAIL: Could not locate any SPMI Records\n",
        " Number of Tests passed: 0  Number of Tests failed: 3 \n"},
       "RSDT Length"},
      {"the section refused", memory(at(0xE4000, rsdp(0x100000)) + rsdt2, "section='refused'"), "IPMI test failed",
       {" Could not copy physical memory into buffer.", "Could not find RSDP Structure.\n"}, "RSDP Structure Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.memory);
    // The log is read after the run, so lines from the case before must not be there to satisfy
    // this one.
    std::filesystem::remove(ComplianceFilePath("ipmi.log"));
    ComplianceDevice device("Compliance");
    ComplianceIPMITest test(&device);
    EXPECT_EQ(outcomeOf(test), c.outcome);
    const std::string log = fileText(ComplianceFilePath("ipmi.log"));
    std::size_t from = 0;
    for (const char* line : c.lines) {
      const std::size_t found = log.find(line, from);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      // The search goes on from the start of the match, not from its end. The texts have to begin
      // in this order but may overlap, and the same text listed twice would match a single
      // occurrence.
      from = found;
    }
    EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
  }
}

// A compliance configuration's COMPLIANCE system with the given APPARATUS elements.
void writeConfig(const testsupport::TempDir& dir, const std::string& apparatus) {
  // LoadComplianceConfig looks for this file in the current directory, so `dir` has to be the one
  // the fixture changed to.
  testsupport::writeTextFile(dir.file("complianceconfig.xml"),
                             "<COMPLIANCECONFIG><SYSTEM key='COMPLIANCE'>" + apparatus + "</SYSTEM></COMPLIANCECONFIG>");
}

// The memory of a machine whose FADT and DSDT carry the OEM ids, the DSDT `dsdtBody` after its header.
std::string acpiStateMemory(const char* fadtOem, const char* dsdtOem, const std::vector<std::uint8_t>& dsdtBody) {
  // The body follows a 36-byte header, so offset 4 here is byte 40 of the finished table. The RSDT
  // has one entry, for the FADT, and the DSDT can be reached through this address alone.
  std::vector<std::uint8_t> facp(80);
  firmwaretest::putWord(facp, 4, 0x102000);  // the DSDT's address, at byte 40 of the table
  const std::vector<std::uint8_t> fadt = table("FACP", facp, fadtOem), dsdt = table("DSDT", dsdtBody, dsdtOem);
  return "<physicalMemory><region address='0xE4000' bytes='" + hex(rsdp(0x100000)) + "'/>" +
         "<region address='0x100000' bytes='" + hex(withEntries(1, 0x100000)) + "'/>" +
         "<region address='0x101000' bytes='" + hex(fadt) + "'/><region address='0x102000' bytes='" + hex(dsdt) +
         "'/></physicalMemory>";
}

std::vector<std::uint8_t> bytesWith(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& texts) {
  // The filler is "[", which occurs in none of the texts searched for, so a match can come only
  // from the texts placed here. Positions count from the start of the body, and a text has to end
  // within `size`, as nothing checks it here.
  std::vector<std::uint8_t> bytes(size, 0x5B);
  for (const auto& [at, text] : texts) std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST_F(Firmware, TheAcpiTestComparesTheRegistrysIdentifiersAndFindsTheSleepStates) {
  struct Case {
    const char* name;
    std::string apparatus;
    std::string memory;
    const char* outcome;
    std::vector<const char*> lines;
  };
  // The offsets are those of the body; in the table each text lies 36 bytes further on, the first
  // at byte 40. The whole table is 100 bytes, so it lies within the first 2048.
  const std::vector<std::uint8_t> states = bytesWith(64, {{4, "_S0_"}, {20, "_S4_"}, {40, "_S5_"}});
  // 6,000 bytes: _S3_ only in the middle, _S5_ only in the last 2,048.
  const std::vector<std::uint8_t> large = bytesWith(6000, {{3000, "_S3_"}, {5990, "_S5_"}});
  // Three results are counted: the FADT id, the DSDT id and the states taken together. Without
  // sys_states the default is one word, so _S0S1S2_ is looked for as a single name and not found.
  // Without the ACPI_TEST element there are no defaults: both ids are compared with empty text and
  // fail, and an empty list of states passes, which makes 1 passed and 2 failed. One caption
  // covers wrong ids as well as missing states.
  const Case cases[] = {
      {"all found", "<APPARATUS name='ACPI_TEST' fadt_id='VK' dsdt_id='VK' sys_states='s0 s4\ns5'/>",
       acpiStateMemory("VK    ", "VK    ", states), "passed",
       {"Starting ACPI Tests --- \n", "    * PASS: FADT OEM ID matched expected value. - VK\n",
        "    * PASS: DSDT OEM ID matched expected value. - VK\n", "    * PASS: Found ACPI system state S0\n",
        "    * PASS: Found ACPI system state S5\n", "  - All ACPI system states were found.\n ",
        "\n\n Completed ACPI all tests are passed\n\nACPI total tests passed: 3 Total tests failed: 0\n"}},
      {"the defaults: one state s0s1s2", "<APPARATUS name='ACPI_TEST'/>", acpiStateMemory("VK    ", "VK    ", states),
       "ACPI test Failed one or more ACPI States not matched",
       {"    * FAIL: ACPI system state not found expected S0S1S2  got S0S1S2\n",
        "ACPI total tests passed: 2 Total tests failed: 1\n"}},
      {"another OEM id", "<APPARATUS name='ACPI_TEST' fadt_id='VK' dsdt_id='VK' sys_states='s0'/>",
       acpiStateMemory("QX_A  ", "VK    ", states), "ACPI test Failed one or more ACPI States not matched",
       {"    * FAIL: FADT OEM ID did not match, expected VK  got QX_A\n", "PASS: Found ACPI system state S0\n"}},
      {"a state only mid-DSDT is not found", "<APPARATUS name='ACPI_TEST' sys_states='s5 s3'/>",
       acpiStateMemory("VK    ", "VK    ", large), "ACPI test Failed one or more ACPI States not matched",
       {"    * PASS: Found ACPI system state S5\n", "    * FAIL: ACPI system state not found expected S5  got S3\n"}},
      {"no ACPI_TEST apparatus: empty expectations, not the defaults", "", acpiStateMemory("VK    ", "VK    ", states),
       "ACPI test Failed one or more ACPI States not matched",
       {"    * FAIL: FADT OEM ID did not match, expected   got VK\n", "  - All ACPI system states were found.\n ",
        "ACPI total tests passed: 1 Total tests failed: 2\n"}},
      {"no tables", "<APPARATUS name='ACPI_TEST' sys_states='s0'/>", "", "ACPI test Failed one or more ACPI States not matched",
       {"   * FAIL: Could not retrieve FADT OEM ID from the registry. \n",
        "   * FAIL: Could not retrieve DSDT OEM ID from the registry. \n",
        "    * FAIL: ACPI system state not found expected S0  got S0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Machine first, configuration second. The last case has no tables, so the registry has
    // nothing to give for either id.
    describe(c.memory);
    writeConfig(cwd_, c.apparatus);
    // Text from an earlier run that has to be gone afterwards. The checks append to the log, so
    // the test has to start it afresh.
    testsupport::writeTextFile(ComplianceFilePath("acpi.log"), "an earlier run\n");
    ComplianceDevice device("Compliance");
    ComplianceACPITest test(&device);
    EXPECT_EQ(outcomeOf(test), c.outcome);
    const std::string log = fileText(ComplianceFilePath("acpi.log"));
    EXPECT_FALSE(std::filesystem::exists(cwd_.file("acpi.log"))) << "the write directory's, never the current one's";
    EXPECT_EQ(log.find("an earlier run"), std::string::npos);
    std::size_t from = 0;
    for (const char* line : c.lines) {
      const std::size_t found = log.find(line, from);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      from = found;
    }
  }
}

TEST_F(Firmware, TheTextSearchCountsOnlyMatchesThatEndBeforeTheWindowsEnd) {
  // The text lies at position 2 and its end is 2 + 4 = 6. With end 6 the condition 6 < 6 fails,
  // with end 7 it holds, and a start of 3 lies past the match. End 7 still stays within the
  // string's memory, since a zero follows its six characters.
  const std::string bytes = "xx_S0_";
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(FindTextInBuffer("_S0_", 0, 6, p), 0) << "a match ending at the end is not counted";
  EXPECT_EQ(FindTextInBuffer("_S0_", 0, 7, p), 1);
  EXPECT_EQ(FindTextInBuffer("_S0_", 3, 7, p), 0);
}

TEST_F(Firmware, TheConfigurationIsReadPlainAndKeptScrambledAsItsTwin) {
  describe("");
  writeConfig(cwd_, "<APPARATUS name='ACPI_TEST' fadt_id='QX'/>");
  // The first load reads the plain file in the current directory and leaves the scrambled twin in
  // the write directory as a side effect. The steps below take away one source after the other.
  XmlObject plain = LoadComplianceConfig();
  ASSERT_NE(plain.selectNode("SYSTEM", "@key='COMPLIANCE'"), nullptr);
  const std::string twin = fileText(ComplianceFilePath("complianceconfig.dat"));
  // Needed before the next check, which an empty or unread file would pass as well.
  ASSERT_FALSE(twin.empty());
  EXPECT_EQ(twin.find("ACPI_TEST"), std::string::npos) << "scrambled";
  // Without the plain file the twin is the only source left, so equal text shows that scrambling
  // loses nothing.
  std::filesystem::remove(cwd_.file("complianceconfig.xml"));
  XmlObject scrambled = LoadComplianceConfig();
  EXPECT_EQ(scrambled.toString(), plain.toString());
  EXPECT_EQ(fileText(ComplianceFilePath("complianceconfig.dat")), twin) << "read, not rewritten";
  // An installation that ships the twin alone beside the programs: it is read there and left as it is.
  std::filesystem::copy_file(ComplianceFilePath("complianceconfig.dat"), cwd_.file("complianceconfig.dat"));
  // With the write directory's twin gone, the copy in the current directory is the last one. It
  // has to be read in place, and no new twin may appear in the write directory.
  std::filesystem::remove(ComplianceFilePath("complianceconfig.dat"));
  EXPECT_EQ(LoadComplianceConfig().toString(), plain.toString());
  EXPECT_EQ(fileText(cwd_.file("complianceconfig.dat")), twin);
  EXPECT_FALSE(std::filesystem::exists(ComplianceFilePath("complianceconfig.dat")));
  // With no source left the load does not throw; it returns a configuration without the COMPLIANCE
  // system.
  std::filesystem::remove(cwd_.file("complianceconfig.dat"));
  EXPECT_EQ(LoadComplianceConfig().selectNode("SYSTEM", "@key='COMPLIANCE'"), nullptr);
}

// Each of the two, there but unusable, is named for what it is; the scrambled twin is not written. An
// empty one is none, and an empty plain file leaves the twin to be read.
TEST_F(Firmware, AnUnusableConfigurationIsNamedForWhatItIs) {
  describe("");
  namedfiletest::Places places(false);
  // Turns the three possible ends of a load into text that can be compared: "loaded" with the
  // COMPLIANCE system, "none" without it, or the error's caption and text.
  const auto load = [] {
    try {
      return std::string(LoadComplianceConfig().selectNode("SYSTEM", "@key='COMPLIANCE'") ? "loaded" : "none");
    } catch (const ZunError& error) {
      return error.caption + ": " + error.text;
    }
  };
  // The plain file is tried first, while there is no twin to fall back on. The check after it
  // shows that no unusable or empty plain file was turned into a twin.
  namedfiletest::expectEachCaseNamed(places, "complianceconfig.xml", load, "Improper XML file", "none", false, true);
  EXPECT_FALSE(std::filesystem::exists(ComplianceFilePath("complianceconfig.dat")));
  namedfiletest::expectEachCaseNamed(places, ComplianceFilePath("complianceconfig.dat"), load, "Improper XML file",
                                     "none", true, true);
  // A good plain file is loaded once so that its twin gets written. Emptying the plain file then
  // leaves the twin to supply the configuration, and the result is still "loaded".
  writeConfig(cwd_, "<APPARATUS name='ACPI_TEST' fadt_id='QX'/>");
  ASSERT_EQ(load(), "loaded");
  testsupport::writeTextFile(cwd_.file("complianceconfig.xml"), "");
  EXPECT_EQ(load(), "loaded");
}

TEST_F(Firmware, TheComplianceDeviceListsItsThreeTests) {
  describe("");
  ComplianceDevice device("Compliance");
  XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "Compliance device");
  EXPECT_EQ(element.getAttribute("description"), "Compliance testing for IPMI");
  std::vector<std::string> tests;
  // as_const picks the const overload of findChildren, which hands out pointers to const. The
  // names are collected in document order and compared in that order below.
  for (const XmlObject* test : std::as_const(element).findChildren("test")) tests.push_back(test->getAttribute("name"));
  EXPECT_EQ(tests, (std::vector<std::string>{"ComplianceSMBIOSTest", "ComplianceACPITest", "ComplianceIPMITest"}));
  // The leading :: in ::Test is needed: inside a fixture the bare name Test means the class of the
  // test framework, which the fixture derives from.
  for (const char* name : {"ComplianceSMBIOSTest", "ComplianceACPITest", "ComplianceIPMITest"}) {
    ::Test* test = device.FindTest(name);
    ASSERT_NE(test, nullptr) << name;
    EXPECT_FALSE(test->LocksDevice());
  }
}

// The version goes into the dump, so one case can ask for an entry point the reader does not
// accept.
std::string defaultSmbios(const std::string& version = "2.8") {
  return "<smbios bytes='" + hex(smbiostest::defaultDump(version)) + "'/>";
}

TEST_F(Firmware, TheSmbiosTestHoldsThirteenTypesToTheConfiguration) {
  // Starts from the configuration that matches the default table and changes four places, one of
  // which makes a type fail.
  std::string mismatched = firmwaretest::defaultComplianceConfig();
  // Each edit replaces the first occurrence. If a text no longer stands in the default
  // configuration, find returns npos and replace throws, so an edit cannot silently do nothing.
  // Without its serial number the expectation is empty and one type fails. A lower-case "true"
  // does not switch a record on, so type 0 is skipped like type 38. Skipped types count as
  // matched, which leaves 12 of 13.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {" serial_number=\"CLV-ASTER-01\"", ""},
           {"name=\"SMBIOS_TYPE_0\"", "name=\"SMBIOS_TYPE_0\" check_record=\"true\""},
           {" check_l3=\"TRUE\"", ""},
           {"<APPARATUS name=\"SMBIOS_TYPE_9\"",
            "<APPARATUS name=\"SMBIOS_TYPE_38\" check_record=\"FALSE\"/><APPARATUS name=\"SMBIOS_TYPE_9\""}})
    mismatched.replace(mismatched.find(from), from.size(), to);
  struct Case {
    const char* name;
    std::string sections;
    std::string config;
    const char* outcome;
    const char* detail;              // what the failure's detail names
    std::vector<std::string> lines;  // in smbios.log (temp.log when the run stops early), in this order
  };
  // Matched and mismatched types add up to 13 in each complete run. In the cut table the
  // manufacturer string is still whole, while the serial number lies past the cut and reads as
  // empty, so even the one structure present fails. The last two cases stop before a type is
  // examined, so there is no total and their lines are found in temp.log.
  const Case cases[] = {
      {"written for it", defaultSmbios(), firmwaretest::defaultComplianceConfig(), "passed", "",
       {"STARTING SMBOIS TESTS :\nStarting type :0 tests --- \n", "    * PASS :vendor_string name  matched.Korvane\n",
        "    * PASS :release_date name  matched.\n", "    * PASS :serial_number name  matched.CLV-ASTER-01\n",
        "* INFO: SMBIOS reports UUID as \"3E7A52C1A4B12680114B56434C561\" \n",
        "* INFO: SMBIOS reports Chassis type as Rack mount chassis\n", "Starting type :4 and 7 tests --- \n",
        "    * PASS: CPU 2 has an L3 cache record. \n", "    * PASS :numberof_processor name  matched.2\n",
        "    * INFO: Internal reference designator for port 0 is J1A1\n",
        "    * INFO: External reference designator for port 0 is USB 1\n", "    * PASS :usb_ports name  matched.2\n",
        "    * INFO: PCI slot reference designator string for slot 0  is  PCIe Slot 1\n",
        "    * PASS: This system contains a type 16 record.\n", "    * PASS :possible_dimms name  matched.18\n",
        "    * INFO: 16 records found for Type 20\n", "    * INFO: Boot status string is No errors detected\n",
        "    * INFO: 1 records found for Type 38\n", "    * PASS :Server System ID name  matched.KVSYS0A4B\n",
        "\n\nTotal Records matched: 13 Total Record Mismatched: 0\n"}},
      {"mismatched", defaultSmbios(), mismatched, "SMBIOS not matched as per specification",
       "12 of 13 record types matched; smbios.log in the write directory lists each check",
       {"  - Skipping Type :0 tests, CHECK_RECORD is false. \n",
        "    * FAIL :serial_number mismatch Error got - CLV-ASTER-01\tExpected  \n",
        "    * SKIP: Skipping L3 cache test for CPU 1CHECK_L2 is false. \n",
        "  - Skipping Type :38 tests, CHECK_RECORD is false. \n",
        "Total Records matched: 12 Total Record Mismatched: 1\n"}},
      {"no configuration: every type examined, every value empty", defaultSmbios(), "", "SMBIOS not matched as per specification",
       "smbios.log in the write directory lists each check; no expected values: complianceconfig.xml (its SYSTEM "
       "key=\"COMPLIANCE\") is not in the agent directory",
       {"    * FAIL :vendor_string mismatch Error got - Korvane\tExpected  \n",
        "    * SKIP: Skipping L1 cache test for CPU 1CHECK_L0 is false. \n",
        "Total Records matched: 5 Total Record Mismatched: 8\n"}},
      {"a string set cut by the table's end",
       "<smbios bytes='" +
           hex(smbiostable::buildFromXml(
               "<smbiosTable version=\"2.8\"><structure type=\"1\" handle=\"0x0100\" length=\"0x1B\">"
               "<string offset=\"0x04\">Korvane</string><string offset=\"0x05\">Calvorin Aster</string>"
               "<string offset=\"0x07\">CLV0A4B2601</string><string offset=\"0x19\">CLV-ASTER-01</string>"
               "</structure><damage kind=\"cutStrings\"/></smbiosTable>")) +
           "'/>",
       firmwaretest::defaultComplianceConfig(), "SMBIOS not matched as per specification",
       "0 of 13 record types matched; smbios.log in the write directory lists each check",
       {"    * ERROR: This system does not contain a type 0 record.\n",
        "    * PASS :manufacture_string name  matched.Korvane\n",
        "    * FAIL :serial_number mismatch Error got - \tExpected  CLV-ASTER-01\n",
        "Total Records matched: 0 Total Record Mismatched: 13\n"}},
      {"an entry point of version 2.0 is passed over", defaultSmbios("2.0"), firmwaretest::defaultComplianceConfig(),
       "SMBIOS not matched as per specification",
       "the SMBIOS table cannot be read: the run stopped, so smbios.log in the write directory is not rewritten", {"STARTING SMBOIS TESTS :\nUnable to Initialise SMBIOS\n"}},
      {"the section refused", defaultSmbios() + "<physicalMemory section='refused'/>",
       firmwaretest::defaultComplianceConfig(), "SMBIOS not matched as per specification",
       "the SMBIOS table cannot be read: the run stopped, so smbios.log in the write directory is not rewritten",
       {"STARTING SMBOIS TESTS :\nUnable to Initialise SMBIOS\n"}},
  };
  // A write directory this test made again is removed after it, whatever the outcome.
  struct LeftOver {
    std::filesystem::path path;
    // A failed ASSERT returns from the test at once. The destructor still runs then, where code at
    // the end of the function would not. An empty path means that nothing was made here.
    ~LeftOver() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } leftOver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.sections);
    // Both the plain file and its twin go. The case without a configuration would otherwise read
    // the twin that an earlier case left in the write directory.
    std::filesystem::remove(cwd_.file("complianceconfig.xml"));
    std::filesystem::remove(ComplianceFilePath("complianceconfig.dat"));
    // An empty text writes no file at all, which is how the case without a configuration is set
    // up.
    if (!c.config.empty()) testsupport::writeTextFile(cwd_.file("complianceconfig.xml"), c.config);
    // The write directory is the one the process first saw; it outlives the machine that named it.
    // Only a directory made here is removed: the process's own is shared by the tests that follow.
    const std::filesystem::path written = GetWriteDirectory();
    // create_directories is true only when it made the directory, so later cases, which find it
    // there, leave the path noted earlier unchanged. The machine's own directory and the current
    // one are never noted for removal.
    if (std::filesystem::create_directories(written) && written != std::filesystem::path(machine_->writeDir.path) &&
        written != ".")
      leftOver.path = written;
    // A marker: if this text is still there after the run, the report was not rewritten. temp.log
    // is removed so that what it holds later comes from this case.
    testsupport::writeTextFile((written / "smbios.log").string(), "an earlier report\n");
    std::filesystem::remove(written / "temp.log");
    ComplianceDevice device("Compliance");
    ComplianceSMBIOSTest test(&device);
    std::string outcome, detail;
    const std::string debug = testsupport::debugOutputOf([&] {
      try {
        XmlObject command("<test/>");
        outcome = test.DoRun(command) ? "passed" : "failed";
      } catch (const ZunError& error) {
        outcome = error.caption;
        detail = error.text;
      }
    });
    EXPECT_EQ(outcome, c.outcome) << debug;
    // The failure names the file that tells why, or that would change the verdict.
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // Searching for an empty text succeeds in whatever is searched, so the check above says
    // nothing for a run that passes. That run must have left the detail empty.
    if (*c.detail == 0) {
      EXPECT_EQ(detail, "");
    }
    const std::string smbiosLog = fileText((written / "smbios.log").string()),
                      tempLog = fileText((written / "temp.log").string());
    // The run writes its lines to temp.log and copies them to smbios.log at the end. A case whose
    // last expected line is the total must have got that far; one without it must have left the
    // earlier report in place.
    const bool reported = smbiosLog != "an earlier report\n";
    EXPECT_EQ(reported, c.lines.back().find("Total Records") != std::string::npos) << "only a whole run is reported";
    if (reported) {
      EXPECT_EQ(tempLog, "") << "emptied after the copy";
    }
    // A complete run has emptied temp.log, and a run that stopped has left its lines only there.
    const std::string& log = reported ? smbiosLog : tempLog;
    std::size_t from = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = log.find(line, from);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      // As in the IPMI test, the next search begins where this match starts, so the order of the
      // beginnings is checked.
      from = found;
    }
  }
}

TEST_F(Firmware, ALinkAtTheSmbiosTestsTempLogIsNeverCopiedIntoItsReport) {
  // Machine and configuration are those of the passing case above, so the link is the one thing
  // that can make this run fail.
  describe(defaultSmbios());
  testsupport::writeTextFile(cwd_.file("complianceconfig.xml"), firmwaretest::defaultComplianceConfig());
  const std::filesystem::path written = GetWriteDirectory();
  testsupport::writeTextFile((written / "smbios.log").string(), "an earlier report\n");
  // What a link there points at is anybody's file, not this run's lines.
  const std::string foreign = cwd_.file("foreign.txt");
  testsupport::writeTextFile(foreign, "a file of someone else's\n");
  // create_symlink throws when the name is taken, so there must be no temp.log in the write
  // directory at this point.
  std::filesystem::create_symlink(foreign, written / "temp.log");
  ComplianceDevice device("Compliance");
  ComplianceSMBIOSTest test(&device);
  std::string outcome;
  try {
    XmlObject command("<test/>");
    outcome = test.DoRun(command) ? "passed" : "failed";
  } catch (const ZunError& error) {
    outcome = error.caption;
  }
  // The run ends when it opens the log. The checks below show that nothing was changed by then:
  // the earlier report stands, the link's target was neither emptied nor added to, and the link
  // itself was not replaced by a file.
  EXPECT_EQ(outcome, "Failed to open log file");
  EXPECT_EQ(fileText((written / "smbios.log").string()), "an earlier report\n");
  EXPECT_EQ(fileText(foreign), "a file of someone else's\n");
  EXPECT_TRUE(std::filesystem::is_symlink(written / "temp.log"));
}

TEST_F(Firmware, TheHostsTablesAreReadBehindAnRsdpTheSimulationMakes) {
  testsupport::TempDir sysfs("acpisysfs");
  // The layout of Linux's sysfs, with one file per table named by its signature, built in a
  // temporary directory so that the real host's tables play no part.
  const std::filesystem::path tables = std::filesystem::path(sysfs.path) / "firmware/acpi/tables";
  std::filesystem::create_directories(tables);
  std::vector<std::uint8_t> facp(80);
  // No region of the simulated memory is described at this address. The state _S5_ is found all
  // the same, so the DSDT has to come from the file beside this one and not from whatever lies
  // there.
  firmwaretest::putWord(facp, 4, 0x7BAD0000);  // where the host's firmware put its DSDT
  // The id HOSTVM fills the six characters of the OEM id field, so there is no padding to take off
  // before it is compared.
  dmidecode::writeBytes((tables / "FACP").string(), table("FACP", facp, "HOSTVM"));
  dmidecode::writeBytes((tables / "DSDT").string(), table("DSDT", bytesWith(40, {{8, "_S5_"}}), "HOSTVM"));
  dmidecode::writeBytes((tables / "APIC").string(), table("APIC", std::vector<std::uint8_t>(8), "HOSTVM"));
  // Has to come after the files are written, since the machine is pointed at the directory here.
  describe("<acpi source='host' sysfs='" + sysfs.path + "'/>");
  writeConfig(cwd_, "<APPARATUS name='ACPI_TEST' fadt_id='HOSTVM' dsdt_id='HOSTVM' sys_states='s5'/>");
  ComplianceDevice device("Compliance");
  ComplianceACPITest acpiTest(&device);
  EXPECT_EQ(outcomeOf(acpiTest), "passed") << fileText(ComplianceFilePath("acpi.log"));
  ComplianceIPMITest ipmiTest(&device);
  // This failure is expected, and the log is what counts. A valid checksum and the APIC signature
  // show that an RSDP was made and its RSDT walked, although the directory holds no file for
  // either.
  EXPECT_EQ(outcomeOf(ipmiTest), "IPMI test failed") << "the host has no SPMI table";
  const std::string log = fileText(ComplianceFilePath("ipmi.log"));
  EXPECT_NE(log.find("  RDSP checksum valid.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Signature: APIC\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Signature: DSDT\n"), std::string::npos) << "the DSDT is named by the FADT only";
}

}  // namespace
