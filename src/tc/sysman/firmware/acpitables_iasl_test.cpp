// The default machine's ACPI tables, built by the project's tool, as the Debian disassembler `iasl -d`
// reads them and as the board component reads them through the simulated machine: identifiers, the
// RSDT's entries, the FADT's DSDT address, the sleep-state names, the SPMI interface, the TCPA log area.
// The RSDP, which iasl does not decode, is held to its fields and checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "acpitables.h"
#include "common/text/stringutils.h"
#include "dmidecode.h"
#include "ipmisensors.h"
#include "platform/files/fs.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/compliancetests.h"
#include "tc/sysman/firmware/firmwaretestsupport.h"
#include "testsupport.h"
#include "vm/health/healthsimmachine.h"

namespace {

std::vector<acpitables::Placed> defaultTables() {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/machines/default/acpi.xml");
  return acpitables::buildFromXml(std::string(std::istreambuf_iterator<char>(in), {}));
}

// "Key : value" lines of a disassembled data table, the value without its bracketed note.
std::map<std::string, std::string> fieldsOf(const std::string& text) {
  std::map<std::string, std::string> fields;
  static const std::regex line(R"(^\[[0-9A-F]+h [0-9]+ +[0-9]+\] +([^:]+?) : (.*)$)");
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string value = m[2].str();
    if (const std::size_t note = value.find(" ["); note != std::string::npos) value.resize(note);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    fields.emplace(m[1].str(), value);
  }
  return fields;
}

std::string fileText(const std::string& path) {
  std::string text;
  platform::readFile(path, text);
  return text;
}

unsigned long long hexValue(const std::string& text) { return std::stoull(text, nullptr, 16); }

// Differences between iasl's reading and ours that are known, as data: iasl shows identifiers with
// their blank padding, the registry's key names carry it as '_' and the component takes it off.
std::string unpadded(std::string text) {
  if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(AcpiTables, TheDefaultTablesReadAsTheDisassemblerReadsThem) {
  if (!dmidecode::installed("iasl")) GTEST_SKIP() << "iasl is not installed (scripts/setup installs acpica-tools)";
  const std::vector<acpitables::Placed> tables = defaultTables();
  testsupport::TempDir dir("iasl");
  std::map<std::string, std::map<std::string, std::string>> iasl;
  std::map<std::string, std::uint64_t> address;
  std::string dsdtSource;
  for (const acpitables::Placed& t : tables) {
    address[t.signature] = t.address;
    if (t.signature == "RSD PTR " || t.signature == "FACS") continue;
    const std::string file = dir.file(t.signature + ".dat");
    dmidecode::writeBytes(file, t.bytes);
    int status = -1;
    const std::string output = dmidecode::runTool({"iasl", "-d", file}, &status);
    ASSERT_EQ(status, 0) << t.signature << "\n" << output;
    const std::string source = fileText(dir.file(t.signature + ".dsl"));
    if (t.signature == "DSDT") dsdtSource = source;
    iasl[t.signature] = fieldsOf(source);
  }

  // The component's reading of the same bytes, laid into a simulated machine's memory.
  std::string regions;
  for (const acpitables::Placed& t : tables)
    regions += formatString("<region address='0x%llX' bytes='", static_cast<unsigned long long>(t.address)) +
               firmwaretest::hex(t.bytes) + "'/>";
  testsupport::TempDir cwd("iaslcwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  {
    // The compliance tests read and leave their files in the write directory.
    const firmwaretest::ComplianceFiles complianceFiles;
    healthtest::Machine machine("<machine><physicalMemory>" + regions + "</physicalMemory></machine>");
    ComplianceDevice device("Compliance");
    ASSERT_TRUE(device.FindRsdp());
    // The RSDP: 20 bytes summing to 0, revision 0, its RSDT the table iasl read as the RSDT.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(device.rsdp), 8), "RSD PTR ");
    EXPECT_FALSE(ComplianceDevice::IsChecksumInvalid(device.rsdp, 20));
    EXPECT_EQ(device.rsdp[15], 0);
    EXPECT_EQ(unpadded(std::string(reinterpret_cast<const char*>(device.rsdp + 9), 6)), unpadded(iasl["RSDT"]["Oem ID"]));
    EXPECT_EQ(acpi::readWord(device.rsdp + 16), address["RSDT"]);
    EXPECT_EQ(iasl["RSDT"]["Signature"], "\"RSDT\"");

    // The RSDT's entries, as the SPMI walk reports them, and the signature found at each.
    ASSERT_TRUE(device.FindSpmiTable());
    const std::string log = fileText(ComplianceFilePath("ipmi.log"));
    // The walk stops at the SPMI table, the second entry.
    for (int i = 0; i < 2; ++i) {
      const std::string key = formatString("ACPI Table Address   %d", i);
      ASSERT_TRUE(iasl["RSDT"].count(key)) << key;
      EXPECT_NE(log.find(formatString("Counter: %d Address: %llu\n", i, hexValue(iasl["RSDT"][key]))),
                std::string::npos)
          << key << "\n" << log;
    }
    EXPECT_EQ(log.find("Counter: 2"), std::string::npos);
    EXPECT_EQ(hexValue(iasl["RSDT"]["ACPI Table Address   0"]), address["FACP"]);
    EXPECT_EQ(hexValue(iasl["RSDT"]["ACPI Table Address   2"]), address["TCPA"]);
    EXPECT_EQ(iasl["RSDT"].count("ACPI Table Address   3"), 0u);
    EXPECT_EQ(hexValue(iasl["RSDT"]["ACPI Table Address   1"]), address["SPMI"]);

    // The identifiers the registry's keys give, and the DSDT the FADT names.
    std::string got;
    EXPECT_EQ(ReadAcpiOemId("HARDWARE\\ACPI\\FADT", unpadded(iasl["FACP"]["Oem ID"]), got), 1) << got;
    EXPECT_EQ(hexValue(iasl["FACP"]["DSDT Address"]), address["DSDT"]);
    const std::regex block(R"re(DefinitionBlock \("", "DSDT", 2, "([^"]*)", "([^"]*)", 0x([0-9A-F]+)\))re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dsdtSource, m, block)) << dsdtSource;
    EXPECT_EQ(ReadAcpiOemId("HARDWARE\\ACPI\\DSDT", unpadded(m[1].str()), got), 1) << got;

    // The sleep states iasl names are the ones the state search finds in the registry's DSDT.
    std::vector<std::string> named;
    static const std::regex state(R"(// (_S[0-5]_): S[0-5] System State)");
    for (auto it = std::sregex_iterator(dsdtSource.begin(), dsdtSource.end(), state); it != std::sregex_iterator(); ++it)
      named.push_back((*it)[1].str());
    EXPECT_EQ(named, (std::vector<std::string>{"_S0_", "_S4_", "_S5_"}));
    testsupport::writeTextFile(cwd.file("complianceconfig.xml"), firmwaretest::defaultComplianceConfig());
    ComplianceACPITest acpiTest(&device);
    XmlObject command("<test/>");
    EXPECT_TRUE(acpiTest.DoRun(command)) << fileText(ComplianceFilePath("acpi.log"));
    for (const std::string& name : named)
      EXPECT_NE(fileText(ComplianceFilePath("acpi.log")).find("Found ACPI system state " + name.substr(1, 2) + "\n"),
                std::string::npos)
          << name;
  }
  std::filesystem::current_path(previous);

  // The SPMI table describes type 38's KCS interface at CA2h; the TCPA table its log area.
  EXPECT_EQ(iasl["SPMI"]["Interface Type"], "01");
  EXPECT_EQ(iasl["SPMI"]["IPMI Spec Version"], "0200");
  EXPECT_EQ(iasl["SPMI"]["Space ID"], "01");
  EXPECT_EQ(hexValue(iasl["SPMI"]["Address"]), 0xCA2u);
  EXPECT_EQ(hexValue(iasl["TCPA"]["Min Event Log Length"]), 0x10000u);
  EXPECT_EQ(hexValue(iasl["TCPA"]["Event Log Address"]), 0x7FF00000u);
}

TEST(AcpiTables, AnExtendedRsdpSumsToZeroOverTwentyAndOverThirtySixBytes) {
  const std::vector<acpitables::Placed> tables = acpitables::buildFromXml(
      "<acpiTables revision='2' rsdp='0xE0010'><rsdt address='0x100000'/></acpiTables>");
  ASSERT_EQ(tables.front().signature, "RSD PTR ");
  const std::vector<std::uint8_t>& rsdp = tables.front().bytes;
  ASSERT_EQ(rsdp.size(), 36u);
  EXPECT_FALSE(ComplianceDevice::IsChecksumInvalid(rsdp.data(), 20));
  EXPECT_FALSE(ComplianceDevice::IsChecksumInvalid(rsdp.data(), 36));
  EXPECT_EQ(rsdp[15], 2);
  EXPECT_EQ(acpi::readWord(rsdp.data() + 20), 36u);
  EXPECT_EQ(acpi::readWord(rsdp.data() + 16), 0x100000u);
  EXPECT_THROW(acpitables::buildFromXml("<acpiTables rsdp='0xE0008'><rsdt address='1'/></acpiTables>"),
               acpitables::BuildError);
}

// A table without an address, or laid over another, is refused naming it: built, the first would lie at
// 0 and the other would leave the one below it damaged in memory.
TEST(AcpiTables, TablesWithoutAnAddressOrOverOneAnotherAreRefused) {
  const auto refusal = [](const std::string& tables) {
    try {
      acpitables::buildFromXml("<acpiTables rsdp='0xE4000'><rsdt address='0x7FFE0000'/>" + tables + "</acpiTables>");
    } catch (const acpitables::BuildError& error) {
      return std::string(error.what());
    }
    return std::string("built");
  };
  EXPECT_EQ(refusal("<facp address='0x7FFE0100'/><spmi address='0x7FFE0300'/>"), "built");
  EXPECT_EQ(refusal("<facp address='0x7FFE0100'/><spmi/>"), "the spmi has no address");
  EXPECT_EQ(refusal("<facs/>"), "the facs has no address");
  EXPECT_EQ(refusal("<facp address='0x7FFE0010'/>"), "the FACP at 0x7FFE0010 overlaps the RSDT at 0x7FFE0000");
  EXPECT_EQ(refusal("<facp address='0x7FFE0100'/><tcpa address='0x7FFE0170'/>"),
            "the TCPA at 0x7FFE0170 overlaps the FACP at 0x7FFE0100");
  EXPECT_EQ(refusal("<spmi address='0xE4010'/>"), "the SPMI at 0xE4010 overlaps the RSDP at 0xE4000");
}

// The RSDT blobs of testdata/rsdt (the default's, then with a wrong checksum, cut short, claiming more
// than it holds, of an unknown signature, without entries, empty) laid in place of the default machine's
// RSDT, as the SPMI walk reads them and as iasl -d reads the same bytes: the entries up to the SPMI table
// and whether that table is among them. Where the two differ by design is listed in
// testdata/iasl-differences.txt ("blob|field|ours|iasl's"); a new difference fails, and so does a listed
// one that is gone.
TEST(AcpiTables, DamagedAndEdgeRsdtsReadAsTheDisassemblerReadsThem) {
  if (!dmidecode::installed("iasl")) GTEST_SKIP() << "iasl is not installed (scripts/setup installs acpica-tools)";
  const std::string data = std::string(OSTREL_SOURCE_DIR) + "/src/tc/sysman/firmware/testdata";
  const std::vector<acpitables::Placed> tables = defaultTables();
  std::uint64_t spmi = 0;
  for (const acpitables::Placed& t : tables)
    if (t.signature == "SPMI") spmi = t.address;
  ASSERT_NE(spmi, 0u);
  const std::vector<std::string> blobs = testsupport::sortedFileNames(data + "/rsdt");
  ASSERT_GE(blobs.size(), 5u);
  std::set<std::string> found;
  for (const std::string& name : blobs) {
    SCOPED_TRACE(name);
    const std::string raw = fileText(data + "/rsdt/" + name);
    // iasl's entries, cut after the SPMI table's as the walk stops there.
    testsupport::TempDir dir("iaslrsdt");
    dmidecode::writeBytes(dir.file("rsdt.dat"), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    int status = -1;
    const std::string output = dmidecode::runTool({"iasl", "-d", dir.file("rsdt.dat")}, &status);
    const std::map<std::string, std::string> fields = status == 0 ? fieldsOf(fileText(dir.file("rsdt.dsl")))
                                                                  : std::map<std::string, std::string>{};
    std::string theirEntries, theirSpmi = "none";
    for (int i = 0; fields.count(formatString("ACPI Table Address   %d", i)) && theirSpmi == "none"; ++i) {
      const unsigned long long address = hexValue(fields.at(formatString("ACPI Table Address   %d", i)));
      theirEntries += (theirEntries.empty() ? "" : " ") + std::to_string(address);
      if (address == spmi) theirSpmi = "found";
    }

    std::string regions;
    for (const acpitables::Placed& t : tables) {
      std::vector<std::uint8_t> bytes = t.bytes;
      if (t.signature == "RSDT") bytes.assign(raw.begin(), raw.end());
      if (bytes.empty()) continue;
      regions += formatString("<region address='0x%llX' bytes='", static_cast<unsigned long long>(t.address)) +
                 firmwaretest::hex(bytes) + "'/>";
    }
    testsupport::TempDir cwd("iaslrsdtcwd");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path);
    std::string ourSpmi, ourEntries, log;
    {
      const firmwaretest::ComplianceFiles complianceFiles;
      healthtest::Machine machine("<machine><physicalMemory>" + regions + "</physicalMemory></machine>");
      ComplianceDevice device("Compliance");
      EXPECT_TRUE(device.FindRsdp());
      ourSpmi = device.FindSpmiTable() ? "found" : "none";
      log = fileText(ComplianceFilePath("ipmi.log"));
    }
    std::filesystem::current_path(previous);
    static const std::regex counter(R"(Counter: [0-9]+ Address: ([0-9]+)\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), counter); it != std::sregex_iterator(); ++it)
      ourEntries += (ourEntries.empty() ? "" : " ") + (*it)[1].str();
    if (ourEntries.empty()) ourEntries = "none";
    if (theirEntries.empty()) theirEntries = "none";
    if (ourSpmi != theirSpmi) found.insert(name + "|spmi|" + ourSpmi + "|" + theirSpmi);
    if (ourEntries != theirEntries) found.insert(name + "|entries|" + ourEntries + "|" + theirEntries);
    // The walk says why it read no entry of a table that claims some.
    if (ourEntries == "none" && raw.size() >= 8 &&
        acpi::readWord(reinterpret_cast<const std::uint8_t*>(raw.data()) + 4) > 36) {
      EXPECT_NE(log.find("Could not copy physical memory into buffer."), std::string::npos) << log;
    }
  }
  EXPECT_EQ(found, ipmisensors::listedDifferences(data + "/iasl-differences.txt"));
}

}  // namespace
