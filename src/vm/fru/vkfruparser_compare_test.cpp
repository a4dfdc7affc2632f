// The FRU decoder against an independent one: ipmi-fru reads the same images (the tests' fixtures and the
// default machine's cards). Texts and checksum verdicts agree but for the differences written down in
// testdata/fru/ipmi-fru-differences.txt; a new difference fails, and so does a listed one that is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/command_runner.h"
#include "testsupport.h"
#include "vm/fru/vkfruparser.h"

namespace {

namespace fs = std::filesystem;

// ipmi-fru's labels (after "FRU ") and the decoder's property names for the texts both decode.
const std::map<std::string, std::string> fieldMap = {
    {"Chassis Part Number", "chassisPartNumber"},
    {"Chassis Serial Number", "chassisSerialNumber"},
    {"Board Manufacturer", "boardManufactureName"},
    {"Board Product Name", "boardProductName"},
    {"Board Serial Number", "boardSerialNumber"},
    {"Board Part Number", "boardSparePartNumber"},
    {"FRU File ID", "boardFruFileId"},
    {"Product Manufacturer Name", "productManufactureName"},
    {"Product Name", "productProductName"},
    {"Product Part/Model Number", "productSKUNumber"},
    {"Product Version", "productVersionNumber"},
    {"Product Serial Number", "productSerialNumber"},
    {"Product Asset Tag", "productAssetTag"},
};

// "checksum" stands for the verdict: some checksum of the image failed; "damaged" for the verdict that
// an area, a field or a record runs past where it may.
const std::string checksumField = "checksum";
const std::string damagedField = "damaged";

struct Fields {
  std::map<std::string, std::string> texts;
  bool checksumFailed = false;
  bool damaged = false;
};

Fields fromIpmiFru(const std::string& image, const std::string& workDir) {
  const std::string out = workDir + "/" + fs::path(image).filename().string() + ".txt";
  platform::CommandRequest request;
  request.argv = {"ipmi-fru", "--fru-file=" + image};
  request.stdoutPath = out;
  request.stderrPath = out + ".err";
  platform::runCommand(request);  // its exit code reflects the damage in some images
  const std::string text = testsupport::readTextFile(out);
  if (text.find("FRU Inventory From File") == std::string::npos)
    throw std::runtime_error("ipmi-fru did not read " + image + ": " + testsupport::readTextFile(out + ".err"));
  Fields fields;
  std::istringstream lines(text);
  std::string line;
  static const std::regex field(R"(^\s*FRU ([^:]+): (.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.find("checksum invalid") != std::string::npos) fields.checksumFailed = true;
    if (line.find("FRU information inconsistent") != std::string::npos ||
        line.find("FRU area length invalid") != std::string::npos)
      fields.damaged = true;
    if (!std::regex_match(line, m, field) || !fieldMap.count(m[1].str())) continue;
    fields.texts.emplace(m[1].str(), m[2].str());
  }
  return fields;
}

Fields fromDecoder(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  VKFruParser parser;
  const XmlObject result = parser.GetFruXml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, false);
  Fields fields;
  fields.checksumFailed = parser.getStatus() == VKFruParser::statusChecksum;
  fields.damaged = parser.getStatus() == VKFruParser::statusBadAreaLength;
  // The info-area properties stand in an unnamed node under the document's element.
  std::vector<const XmlObject*> found;
  for (const XmlObject& child : result.getChildren())
    if (child.getName().empty())
      for (const XmlObject* property : child.findChildren("property")) found.push_back(property);
  for (const auto& [label, name] : fieldMap) {
    for (const XmlObject* property : found) {
      // The internal-use area's "Chassis Number" repeats the chassis text; the chassis area's own counts.
      if (property->getAttribute("name") == name && property->getAttribute("caption") != "Chassis Number") {
        fields.texts.emplace(label, property->getAttribute("value"));
        break;
      }
    }
  }
  return fields;
}

// image name (without .bin) -> field -> why.
std::map<std::string, std::map<std::string, std::string>> knownDifferences() {
  std::map<std::string, std::map<std::string, std::string>> known;
  std::istringstream lines(testsupport::readTextFile(std::string(OSTREL_SOURCE_DIR) +
                                                     "/src/vm/fru/testdata/fru/ipmi-fru-differences.txt"));
  std::string line;
  static const std::regex entry(R"(^([^|]+?)\s*\|\s*([^|]+?)\s*\|\s*(.+)$)");
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, entry)) throw std::runtime_error("bad difference line: " + line);
    known[m[1].str()][m[2].str()] = m[3].str();
  }
  return known;
}

TEST(VKFruParserCompare, AgreesWithIpmiFruButForTheKnownDifferences) {
  std::vector<std::string> images;
  for (const fs::path& dir : {fs::path(OSTREL_TEST_BIN_DIR) / "fru", fs::path(OSTREL_BIN_DIR) / "machine" / "fru"})
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".bin") images.push_back(entry.path().string());
  ASSERT_GT(images.size(), 2u);
  const auto known = knownDifferences();
  std::set<std::string> used;
  testsupport::TempDir work("frucompare");
  for (const std::string& image : images) {
    const std::string name = fs::path(image).stem().string();
    SCOPED_TRACE(name);
    const Fields theirs = fromIpmiFru(image, work.path);
    const Fields ours = fromDecoder(image);
    const auto listed = known.find(name);
    auto isKnown = [&](const std::string& field) {
      if (listed == known.end() || !listed->second.count(field)) return false;
      used.insert(name + "|" + field);
      return true;
    };
    for (const auto& [label, property] : fieldMap) {
      const auto a = theirs.texts.find(label);
      const auto b = ours.texts.find(label);
      const std::string left = a == theirs.texts.end() ? "(none)" : a->second;
      const std::string right = b == ours.texts.end() ? "(none)" : b->second;
      if (left != right) {
        EXPECT_TRUE(isKnown(label)) << label << ": ipmi-fru \"" << left << "\", ours \"" << right << "\"";
      }
    }
    if (theirs.checksumFailed != ours.checksumFailed) {
      EXPECT_TRUE(isKnown(checksumField)) << "checksum failed: ipmi-fru " << theirs.checksumFailed << ", ours "
                                          << ours.checksumFailed;
    }
    if (theirs.damaged != ours.damaged) {
      EXPECT_TRUE(isKnown(damagedField)) << "damaged: ipmi-fru " << theirs.damaged << ", ours " << ours.damaged;
    }
  }
  // A listed difference that no longer shows is stale.
  for (const auto& [name, fields] : known)
    for (const auto& [field, why] : fields) EXPECT_TRUE(used.count(name + "|" + field)) << name << " | " << field;
}

}  // namespace
