// The decoder held to decode-dimms on the fixture modules, field by field, with the known differences
// written down as data; and the shipped rule and database files on the default machine's modules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/spd/partnumberlist.h"
#include "tc/memory/spd/spdinfo.h"
#include "testsupport.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("spddecodedimmstest");

using Image = std::vector<std::uint8_t>;

Image readImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Image b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return b;
}

// decode-dimms' "Key   value" lines, the checksum and CRC lines folded into one verdict.
std::map<std::string, std::string> decodeDimms(const Image& spd, const std::string& name) {
  std::string dump;
  for (std::size_t i = 0; i < spd.size(); i += 16) {
    dump += formatString("%04zx:", i);
    for (std::size_t j = i; j < i + 16; ++j) dump += formatString(" %02x", spd[j]);
    dump += "\n";
  }
  const std::string path = platform::joinPath(platform::currentWriteDirectory(), name + ".hex");
  testsupport::writeTextFile(path, dump);
  int status = -1;
  const std::string out = dmidecode::runTool({"decode-dimms", "-c", "-x", path}, &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> fields;
  const std::regex line("^(\\S.*?)\\s{2,}(\\S.*?)\\s*$");
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    std::string key = m[1].str(), value = m[2].str();
    if (key.rfind("EEPROM CRC", 0) == 0 || key.rfind("EEPROM Checksum", 0) == 0) {
      value = value.rfind("OK", 0) == 0 ? "OK" : "Bad";
      if (fields["verdict"] != "Bad") fields["verdict"] = value;
      continue;
    }
    if (key == "Manufacturer") key = "Module Manufacturer";
    fields.emplace(key, value);
  }
  return fields;
}

std::string property(const XmlObject& structure, const std::string& name) {
  const XmlObject* p = structure.selectNode("property[@name=" + quotePathValue(name) + "]");
  return p ? p->getAttribute("value") : "";
}

std::string leadingNumber(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("^[0-9]+")) ? m[0].str() : "";
}

// Our fields in the tool's words; a field we do not decode for the type is left out.
std::map<std::string, std::string> ourFields(const Image& spd) {
  SpdInfo info(1, 1, spd.data(), nullptr);
  const XmlObject s = info.GetSpdInfoXml();
  const std::map<std::string, std::string> types = {
      {"SGRAM DDR", "DDR SGRAM"}, {"SDRAM DDR", "DDR SDRAM"}, {"SDRAM DDR2", "DDR2 SDRAM"},
      {"DDR2 SDRAM FB-DIMM", "FB-DIMM"}, {"DDR2 SDRAM FB-DIMM PROBE", "FB-DIMM Probe"}, {"DDR3", "DDR3 SDRAM"},
      {"DDR4", "DDR4 SDRAM"}};
  std::map<std::string, std::string> f;
  f["Fundamental Memory type"] = types.at(property(s, "spdMemoryType"));
  f["Module Type"] = property(s, "spdMemoryDRAMType");
  f["SDRAM Device Width"] = std::to_string(std::stoi(property(s, "spdDramWidth"))) + " bits";
  f["Banks"] = std::to_string(std::stoi(property(s, "spdBank")));
  f["Ranks"] = std::to_string(std::stoi(info.GetDimmRank(), nullptr, 2));
  const std::regex date("Year ([0-9]+) Week ([0-9]+)");
  std::smatch m;
  const std::string ourDate = property(s, "spdDimmManufacturerDate");
  if (std::regex_match(ourDate, m, date)) f["Manufacturing Date"] = formatString("%s-W%02d", m[1].str().c_str(), std::stoi(m[2]));
  f["Assembly Serial Number"] = "0x" + property(s, "spdDimmManufacturerSerialNo");
  f["Part Number"] = trimString(info.GetManufacturerPartNumberValue());
  f["verdict"] = property(s, "spdChecksum").substr(0, 3) == "Bad" ? "Bad" : "OK";
  const std::string name = property(s, "spdDimmManufacturerName");
  f["Module Manufacturer"] = name.empty() ? "none" : "ours";
  if (spd[2] == 11 || spd[2] == 12) {
    f["Maximum module speed"] = leadingNumber(property(s, "spdMemoryDRAMSpeed"));
    std::vector<std::string> volts;
    if (spd[2] == 11) {
      if (property(s, "spdStandardVoltageCapable") == "Yes") volts.push_back("1.5V");
      if (property(s, "spdLowVoltageCapable") == "Yes") volts.push_back("1.35V");
      if (property(s, "spdUltraLowVoltageCapable") == "Yes") volts.push_back("1.25V");
      std::string joined;
      for (const std::string& v : volts) joined += (joined.empty() ? "" : ", ") + v;
      f["Operable voltages"] = joined;
    } else {
      f["Module Nominal Voltage"] = property(s, "spdStandardVoltageCapable") == "Yes" ? "1.2 V" : "none";
    }
  }
  return f;
}

// The tool's value in our words.
std::string toolValue(const std::string& field, const std::string& value) {
  if (field == "Module Type") return value.substr(0, value.find(" ("));
  if (field == "Maximum module speed") return leadingNumber(value);
  // The tool writes the 1.25 V level as "1.2X V" and leaves a blank before its commas.
  if (field == "Operable voltages")
    return std::regex_replace(std::regex_replace(value, std::regex(" ,"), ","), std::regex("1\\.2X V"), "1.25V");
  if (field == "Assembly Serial Number") return ToLowerCopy(value);
  if (field == "Module Manufacturer")
    // Our codes are ones JEP-106 leaves unassigned: the tool knows no name for them.
    return value == "Unknown" ? "ours" : value == "Undefined" ? "none" : value;
  return value;
}

// Known differences, "fixture/field" to the tool's value and ours.
const std::map<std::string, std::pair<std::string, std::string>> knownDifferences = {
    // The rank field is shown raw: the rank count of DDR modules, the count less one from DDR2 on.
    {"ddr2-800-rdimm/Ranks", {"2", "1"}},
    {"ddr2-667-sodimm/Ranks", {"2", "1"}},
    {"ddr2-badsum/Ranks", {"2", "1"}},
    {"ddr3-800-udimm/Ranks", {"2", "1"}},
    {"ddr3-1066-sodimm/Ranks", {"2", "1"}},
    {"ddr3-1600-lrdimm/Ranks", {"4", "3"}},
    {"ddr3-1866-rdimm/Ranks", {"1", "0"}},
    {"ddr3-2133-badcrc/Ranks", {"2", "1"}},
    {"ddr4-2400-rdimm/Ranks", {"2", "1"}},
    {"ddr4-2133-lrdimm/Ranks", {"4", "3"}},
    {"ddr4-1866-sodimm/Ranks", {"1", "0"}},
    {"ddr4-1600-udimm/Ranks", {"2", "1"}},
    {"ddr4-badcrc1/Ranks", {"2", "1"}},
    // The DDR2 module kind is the two low bits of byte 20: an SO-DIMM (bit 2) has none.
    {"ddr2-667-sodimm/Module Type", {"SO-DIMM", "Unknown"}},
    // The tool decodes few fields of FB-DIMM images: its maker and part number read undefined.
    {"fbdimm/Module Manufacturer", {"none", "ours"}},
    {"fbdimm/Part Number", {"Undefined", "FB-4G667"}},
    {"fbdimm-probe/Module Manufacturer", {"none", "ours"}},
    {"fbdimm-probe/Part Number", {"Undefined", "FBP-1"}},
};

TEST(SpdDecodeDimms, FixtureModulesDecodeAsTheToolReadsThem) {
  if (!dmidecode::installed("decode-dimms")) GTEST_SKIP() << "decode-dimms is not installed (scripts/setup)";
  testsupport::TempDir cwd("spdtoolcwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::copy_file(std::string(OSTREL_BIN_DIR) + "/MemoryVendorNameDatabase.xml",
                             std::filesystem::path(cwd.path) / "MemoryVendorNameDatabase.xml");
  std::filesystem::current_path(cwd.path);
  std::set<std::string> seen;
  std::size_t fixtures = 0, compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(OSTREL_TEST_BIN_DIR) + "/rambench-spd")) {
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    Image spd = readImage(entry.path().string());
    ASSERT_TRUE(spd.size() == 256 || spd.size() == 512);
    const std::map<std::string, std::string> tool = decodeDimms(spd, name);
    spd.resize(512, 0);
    const std::map<std::string, std::string> ours = ourFields(spd);
    ++fixtures;
    for (const auto& [field, value] : ours) {
      const std::string key = field == "Banks" ? "Banks x Rows x Columns x Bits" : field;
      auto found = tool.find(key);
      if (found == tool.end()) continue;  // the tool does not decode it for this type
      std::string theirs = toolValue(field, found->second);
      if (field == "Banks") theirs = leadingNumber(theirs);
      ++compared;
      const auto known = knownDifferences.find(name + "/" + field);
      if (known != knownDifferences.end()) {
        seen.insert(known->first);
        EXPECT_EQ(std::make_pair(theirs, value), known->second) << field;
      } else {
        EXPECT_EQ(value, theirs) << field;
      }
    }
  }
  EXPECT_GE(fixtures, 17u);
  EXPECT_GT(compared, fixtures * 5);
  // Every difference written down still stands.
  for (const auto& [key, values] : knownDifferences) EXPECT_TRUE(seen.count(key)) << key;
  std::filesystem::current_path(previous);
}

// The default machine's modules through the shipped rules (scrambled) and databases.
TEST(SpdDecodeDimms, TheShippedFilesNameTheDefaultMachinesModules) {
  healthtest::Machine machine(ramtest::machineWith(""));
  testsupport::TempDir cwd("spdshippedcwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  for (const char* file : {"MemoryVendorNameDatabase.xml", "DIMMAssemblySparepartNum.xml", "MemorySpareParts.dat",
                           "MemoryVendorExcludeParts.xml"})
    std::filesystem::copy_file(std::string(OSTREL_BIN_DIR) + "/" + file, std::filesystem::path(cwd.path) / file);
  std::filesystem::current_path(cwd.path);
  PartNumberList list;
  ASSERT_TRUE(list.Load());
  struct Case {
    const char* image;
    bool factory;
    const char *spare, *caption;
  } cases[] = {
      {"rdimm", false, "SP-16G2400-R1", " - 16 GB registered"},
      {"rdimm32", false, "SP-32G2400-R1", " - 32 GB registered"},
      // In factory mode the assembly number is not looked up: the rules give the part.
      {"rdimm", true, "SP-16G2400-R1", " - 16 GB registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    ramtest::Rig::setFactory(c.factory);
    Image spd = readImage(std::string(OSTREL_BIN_DIR) + "/machine/spd/" + c.image + ".bin");
    ASSERT_EQ(spd.size(), 512u);
    SpdInfo info(1, 3, spd.data(), &list);
    const XmlObject s = info.GetSpdInfoXml();
    EXPECT_EQ(property(s, "spdPartNumber"), c.spare);
    EXPECT_EQ(property(s, "spdDimmManufacturerName"), "Sunvale Memory");
    EXPECT_EQ(property(s, "spdChecksum"), "OK");
    EXPECT_EQ(s.getAttribute("caption"), std::string("Serial presence detect (SPD) information - DIMM 3, Card 1") + c.caption);
    EXPECT_EQ(info.GetDimmConfig(), c.image == std::string("rdimm") ? "0c_01_85_00_03_09_07" : "0c_01_86_00_03_09_07");
  }
  ramtest::Rig::setFactory(false);
  // The shipped exclude list flags its DDR3 family by maker and die revision.
  Image ddr3(512, 0);
  ddr3[2] = 11, ddr3[117] = 0x8F, ddr3[118] = 0xFB, ddr3[0x3E] = 0x41;
  SpdInfo excluded(1, 1, ddr3.data(), &list);
  XmlObject exclude;
  ASSERT_TRUE(exclude.loadFromFile("MemoryVendorExcludeParts.xml"));
  EXPECT_EQ(excluded.CheckExcludeList(exclude), "Corrigan Memory,8f,fb,41\n");
  std::filesystem::current_path(previous);
}

}  // namespace
