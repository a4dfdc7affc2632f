// The enclosure behind the default machine's array controller, identified in the factory through the
// agent: its identity, expander names, revisions and elements, the elements held to sg_ses's reading of
// the same pages through a field map whose known differences are data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// sg_ses's element blocks of one element type: field name -> value, per element in order.
using Block = std::map<std::string, std::string>;
// Cuts the part of sg_ses's output from the type's heading to the next heading, or to the end for
// the last type, so fields of other types can't slip in. An absent type gives an empty vector,
// which the caller has to reject itself.
std::vector<Block> sgSesElements(const std::string& out, const std::string& type) {
  std::vector<Block> blocks;
  const std::size_t section = out.find("Element type: " + type);
  if (section == std::string::npos) return blocks;
  const std::size_t end = out.find("Element type: ", section + 1);
  const std::string text = out.substr(section, end == std::string::npos ? std::string::npos : end - section);
  // A name is letters and spaces up to '=' or ':', and the value runs on to a comma or line end.
  // "Temperature=28 C" therefore gives "Temperature" and "28 C", the unit still attached for the
  // caller to trim.
  static const std::regex field(R"(([A-Za-z][A-Za-z ]*?)[=:] ?([^,\n]+))");
  // Starting at element 0 passes over the type's overall descriptor, which would otherwise shift
  // every index by one.
  for (std::size_t at = text.find("Element 0 descriptor"); at != std::string::npos;) {
    // The 8 characters of "Element " are skipped first; searching from at itself would find the
    // same element again and never advance.
    const std::size_t next = text.find("Element ", at + 8);
    const std::string body = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    Block block;
    for (std::sregex_iterator m(body.begin(), body.end(), field), last; m != last; ++m) {
      std::string name = (*m)[1];
      name.erase(0, name.find_first_not_of(' '));
      // A name repeated within one element keeps its last value.
      block[name] = (*m)[2];
    }
    blocks.push_back(block);
    at = next;
  }
  return blocks;
}

// Where our report and sg_ses read the same field differently, by design.
struct FieldMap {
  // Must match the parsed name exactly, since it is the lookup key in a Block.
  const char* sgSes;
  const char* ours;
  // Turns sg_ses's trimmed text into the text the report should show; the comparison runs in this
  // direction only.
  std::string (*fromSgSes)(const std::string&);
};
std::string flag(const std::string& v) { return v == "1" ? "Yes" : "No"; }
// sg_ses subtracts the SES offset of 20; the report shows the field unconverted.
std::string unconverted(const std::string& v) { return std::to_string(std::atoi(v.c_str()) + 20); }
// sg_ses gives rpm; the report the field (units of 10 rpm).
std::string tensOfRpm(const std::string& v) { return std::to_string(std::atoi(v.c_str()) / 10); }
// A status without an entry comes back unchanged, so it matches only if the report uses sg_ses's
// own word.
std::string statusText(const std::string& v) {
  static const std::map<std::string, std::string> texts = {
      {"OK", "OK"}, {"Noncritical", "Non critical condition is detected"}, {"Critical", "Critical condition is detected"}};
  auto t = texts.find(v);
  return t == texts.end() ? v : t->second;
}

TEST(StorageEnclosures, InTheFactoryTheDiskEnclosureShowsItsIdentityRevisionsAndElementsAsSgSesReadsThem) {
  if (!dmidecode::installed("sg_ses")) GTEST_SKIP() << "sg3-utils is needed";
  StorageSandbox sandbox("storageenclosure", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  const fs::path resultFile = sandbox.root() / "scratch" / "enclosure-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  // Checks that the reply is well-formed XML by a parser other than the agent's. A machine without
  // xmllint fails here, as the shell's exit code is not 0.
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  xml::XmlElement* backplane = reply.selectFirst("diagOutput/category/device[@class='QaciBackplane']");
  ASSERT_NE(backplane, nullptr) << reply.toString();
  EXPECT_EQ(backplane->getAttribute("name"), "qaciBackPlane0");
  // Takes a null element too, so a missing structure or property shows up as "(none)" in a failed
  // comparison instead of a crash. The error checks below rely on the same text to prove absence.
  auto value = [](xml::XmlElement* element, const std::string& name) {
    xml::XmlElement* property = element ? element->selectFirst("property[@name='" + name + "']") : nullptr;
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  // The vendor is compared with its padding to eight characters.
  const std::map<std::string, std::string> identity = {
      {"vendor", "ORVID   "},        {"product", "YBX2600 SAS JBOD"}, {"productRevLev", "0150"},
      {"SerialNumber", "2M2604A1B7"}, {"PCASerialNumber", "PBYBX0MID4A02K"}, {"WWName1", "50014380C1D2E3FF"},
      {"WWName2", "50014380C1D2E3FE"}, {"sepFWRev(1)", "0150"},          {"psFWRev(1)", "0102"},
      {"psFWRev(2)", "0102"},        {"fanFWRev(1)", "0200"}};
  for (const auto& [name, expected] : identity) EXPECT_EQ(value(backplane, name), expected) << name;
  EXPECT_EQ(value(backplane->selectFirst("structure[@name='expAsicRev2']"), "asicID"), "00008010");
  // Nothing failed.
  for (const char* error : {"errAddDiagInquiry", "errTempInfo", "errFanInfo", "errPowerSupplyInfo"})
    EXPECT_EQ(value(backplane, error), "(none)") << error;

  // sg_ses decodes the enclosure status page from a file, so no real enclosure is needed.
  const std::string out = dmidecode::runTool({"sg_ses", "--inhex=" + std::string(OSTREL_BIN_DIR) +
                                                            "/machine/storage/ybx-enclosure.ses",
                                              "-rr", "--status", "--page=es"});
  const struct {
    const char* type;
    const char* key;
    std::vector<FieldMap> fields;
  } kinds[] = {
      {"Temperature sensor", "tempElement",
       {{"status", "status", statusText}, {"Temperature", "temperature", unconverted}, {"OT failure", "otFail", flag},
        {"OT warning", "otWarn", flag}, {"UT failure", "utFail", flag}, {"UT warning", "utWarn", flag}}},
      {"Cooling", "fanElement",
       {{"status", "status", statusText}, {"Actual speed", "actSpeed", tensOfRpm}, {"Fail", "fail", flag},
        {"Requested on", "requestOn", flag}, {"Off", "off", flag}}},
      {"Power supply", "powerElement",
       {{"status", "status", statusText}, {"DC overvoltage", "dcOverVoltage", flag},
        {"DC undervoltage", "dcUnderVoltage", flag}, {"DC overcurrent", "dcOverCurrent", flag}, {"Fail", "fail", flag},
        {"Off", "off", flag}, {"Overtmp fail", "overTempFail", flag}, {"Temperature warn", "tempWarn", flag},
        {"AC fail", "acFail", flag}, {"DC fail", "dcFail", flag}}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.type);
    const auto blocks = sgSesElements(out, kind.type);
    // Without this, a type missing from the output would leave the loop below nothing to compare,
    // and the test would pass.
    ASSERT_FALSE(blocks.empty()) << out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Elements pair by position: block 1 of "Power supply" belongs to powerElement1, even when
      // supply 0 is skipped as not installed.
      xml::XmlElement* element =
          backplane->selectFirst("structure[@name='" + std::string(kind.key) + std::to_string(i) + "']");
      // A supply that is not installed is left out of the report.
      if (blocks[i].at("status") == "Not installed") {
        EXPECT_EQ(element, nullptr) << i;
        continue;
      }
      ASSERT_NE(element, nullptr) << i << backplane->toString();
      for (const FieldMap& f : kind.fields) {
        auto found = blocks[i].find(f.sgSes);
        // Stops before the end iterator is read, and makes a field that sg_ses names differently a
        // failure instead of a skipped check.
        ASSERT_NE(found, blocks[i].end()) << f.sgSes << " in\n" << out;
        std::string text = found->second;
        // Drops the temperature's unit: "28 C" becomes "28", which unconverted turns into "48".
        text.erase(text.find_last_not_of(" C") + 1);
        // "3000 rpm" becomes "3000" here and "300" through tensOfRpm.
        if (std::string(f.sgSes) == "Actual speed") text = text.substr(0, text.find(' '));
        EXPECT_EQ(value(element, f.ours), f.fromSgSes(text)) << i << " " << f.ours;
      }
    }
  }
  sandbox.expectNothingLeft();
}

}  // namespace
