// The Fibre Channel adapter's world wide name checks through the agent: both tests in the catalog; the
// FRU check only where a private configuration database puts a mezzanine card in the adapter's slot,
// its FRU values as ipmi-fru reads the card's EEPROM; the duplication check on the act_cfg.xml a factory
// identification saved.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Fibre Channel discovery on, the other storage subsystems off.
constexpr const char* fibreOn = "<tc name=\"libstorage.so\" load=\"1\"/>";

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  if (device)
    for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

// The failure's detail follows the device's description.
const std::string adapterText = "Dual-port 8 Gbit Fibre Channel adapter, ";

// "passed", or the state, the failure's caption and its detail.
std::string runOn(StorageSandbox& sandbox, const std::string& test) {
  auto [status, run] = sandbox.runJob("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" "
                                      "device=\"FibreChannel0\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
  const std::string state = run.getValue("diagOutput/testResult/@currentState");
  if (state == "passed") return state;
  xml::XmlElement* error = run.selectFirst("diagOutput/testResult/error");
  if (!error) return state + " " + run.toString();
  return state + " " + error->getAttribute("caption") + "| " + error->getText();
}

xml::XmlElement* adapterOf(xml::XmlDocument& reply) {
  return reply.selectFirst("diagOutput/category/device[@class='FibreChannel']");
}

// The default machine's adapter ports named as the description's edit says.
void namePorts(StorageSandbox& sandbox, const std::string& first, const std::string& second) {
  sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
    std::vector<xml::XmlElement*> ports =
        description.selectElements("storage/controller[@kind='fibreChannel']/fibreChannel/port");
    ASSERT_EQ(ports.size(), 2u);
    ports[0]->setAttribute("wwn", first);
    ports[1]->setAttribute("wwn", second);
  });
}

TEST(StorageFibreWwn, TheCatalogOffersBothTests) {
  StorageSandbox sandbox("fcwwncat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* adapter =
      reply.selectFirst("diagOutput/catResult[@component='libdiskbench.so']/device[@name='FibreChannel']");
  ASSERT_NE(adapter, nullptr) << reply.toString();
  EXPECT_EQ(testNames(adapter), (std::vector<std::string>{"FruWWIDVerifyTest", "WWN_DuplicationCheckTest"}));
  xml::XmlElement* fru = adapter->selectFirst("test[@name='FruWWIDVerifyTest']");
  ASSERT_NE(fru, nullptr);
  EXPECT_EQ(fru->getAttribute("caption"), "FRU WWID Verification Test");
  EXPECT_EQ(adapter->getValue("test[@name='WWN_DuplicationCheckTest']/@caption"), "WWN Duplication Check Test");
  sandbox.expectNothingLeft();
}

// The survey of a factory identification is act_cfg.xml in the write directory: the adapter's names are
// unique there, a later survey of ports sharing a name fails, and without a survey there is nothing to check.
TEST(StorageFibreWwn, TheDuplicationCheckReadsTheFactorySurvey) {
  StorageSandbox sandbox("fcwwndup", std::string(fibreOn) + "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  // The shipped configuration database makes slot 3 a mezzanine slot, so the FRU check comes too.
  EXPECT_EQ(testNames(adapterOf(reply)), (std::vector<std::string>{"FruWWIDVerifyTest", "WWN_DuplicationCheckTest"}))
      << reply.toString();
  const fs::path survey = sandbox.writeDir() / "act_cfg.xml";
  ASSERT_TRUE(fs::exists(survey));
  EXPECT_EQ(runOn(sandbox, "WWN_DuplicationCheckTest"), "passed");

  // The next survey finds both ports with one name.
  namePorts(sandbox, "21 00 00 1b 3f 5c 04 a0", "21 00 00 1b 3f 5c 04 a0");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(runOn(sandbox, "WWN_DuplicationCheckTest"),
            "failed Device contains duplicate WWNs| " + adapterText + "in PCI slot 3 contains one or more duplicate WWIDs.");

  // The ports named apart again, and the survey given another device, in slot 5, holding the second
  // port's name in capitals.
  namePorts(sandbox, "21 00 00 1b 3f 5c 04 a0", "21 01 00 1b 3f 5c 04 a0");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  std::string text = agenttest::readWholeFile(survey);
  const std::string other =
      "<device class=\"FibreChannel\" name=\"FibreChannel9\" description=\"Second adapter\">"
      "<property name=\"slotNumber\" value=\"5\"/><structure type=\"PortInfo\">"
      "<property name=\"PortWWN\" value=\"21 01 00 1B 3F 5C 04 A0\"/></structure></device>";
  const std::size_t storage = text.find("<category name=\"storage\"");
  ASSERT_NE(storage, std::string::npos) << text;
  text.insert(text.find('>', storage) + 1, other);
  agenttest::writeWholeFile(survey, text);
  EXPECT_EQ(runOn(sandbox, "WWN_DuplicationCheckTest"),
            "failed Duplicate WWN found in system| " + adapterText + "in PCI slot 3 and Second adapter in PCI slot 5 are using one or more "
            "identical WWIDs.");

  fs::remove(survey);
  EXPECT_EQ(runOn(sandbox, "WWN_DuplicationCheckTest"), "failed Error loading input file| " + adapterText);
  sandbox.expectNothingLeft();
}

// A string table of the installation whose translation of the failure's detail takes other arguments
// than its English text: the failure keeps its caption and reads in English; a fitting one is used.
TEST(StorageFibreWwn, ADuplicationFailureSurvivesATranslationThatTakesOtherArguments) {
  const std::string key = "in PCI slot %1% contains one or more duplicate WWIDs.";
  struct Case {
    const char *translation, *detail;
  };
  const Case cases[] = {
      {"in slot %1% and %2%: duplicates", "in PCI slot 3 contains one or more duplicate WWIDs."},
      {"in slot %1%: duplicates %", "in PCI slot 3 contains one or more duplicate WWIDs."},
      {"in slot %1%: duplicates", "in slot 3: duplicates"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.translation);
    StorageSandbox sandbox("fcwwntr" + std::to_string(run++), std::string(fibreOn) + "<factory/>",
                           StorageSandbox::InstallationCopy{});
    agenttest::writeWholeFile(sandbox.agentDir() / "diskbench.en.xml",
                              "<strings><string><key>" + key + "</key><value>" + c.translation +
                                  "</value></string></strings>\n");
    namePorts(sandbox, "21 00 00 1b 3f 5c 04 a0", "21 00 00 1b 3f 5c 04 a0");
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(runOn(sandbox, "WWN_DuplicationCheckTest"),
              "failed Device contains duplicate WWNs| " + adapterText + c.detail);
    sandbox.expectNothingLeft();
  }
}

// The bytes of every "FRU OEM Data" line ipmi-fru prints for the image, as "xx" texts.
std::vector<std::string> ipmiFruOemBytes(const fs::path& image) {
  std::istringstream lines(dmidecode::runTool({"ipmi-fru", "--fru-file=" + image.string()}));
  std::vector<std::string> bytes;
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("FRU OEM Data:") != std::string::npos) {
      inData = true;
      continue;
    }
    if (!inData) continue;
    std::istringstream words(line);
    std::string word;
    bool any = false;
    while (words >> word && word.size() == 3 && word[2] == 'h') {
      std::string byte = word.substr(0, 2);
      for (char& c : byte) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bytes.push_back(byte);
      any = true;
    }
    if (!any) inData = false;
  }
  return bytes;
}

// A private sysconf.xml that switches FRU parsing on for the slot-3 card's FRU EEPROM (bus 4, A6h).
TEST(StorageFibreWwn, InAMezzanineSlotTheFirmwaresNamesAreHeldToTheCardsFru) {
  StorageSandbox sandbox("fcwwnfru", fibreOn, StorageSandbox::InstallationCopy{});
  agenttest::writeWholeFile(sandbox.agentDir() / "sysconf.xml",
                            "<SYSCONF><SYSTEM key=\"A4B\"><APPARATUS name=\"FRUPARSING\" enable=\"1\"/>"
                            "<APPARATUS name=\"MezzFru3\" type=\"MEZZ\" slotNumber=\"3\" bus=\"4\" device=\"A6\" "
                            "config=\"00\"/></SYSTEM><SYSTEM key=\"0000\"/></SYSCONF>");
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(testNames(adapterOf(reply)), (std::vector<std::string>{"FruWWIDVerifyTest", "WWN_DuplicationCheckTest"}))
      << reply.toString();
  // The card in the slot is the adapter: its EEPROM names the ports its firmware reports.
  EXPECT_EQ(runOn(sandbox, "FruWWIDVerifyTest"), "passed");

  // Ports named otherwise: the first port's detail lists every FRU value.
  namePorts(sandbox, "52 4f 53 00 02 a3 1c 12", "52 4f 53 00 02 a3 1c 10");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string outcome = runOn(sandbox, "FruWWIDVerifyTest");
  const std::string prefix =
      "failed The WWID reported by firmware did not match with the WWID programmed in the FRU. | " + adapterText +
      "WWID reported by Firmware: 52 4f 53 00 02 a3 1c 12, WWID reported by FRU:";
  ASSERT_EQ(outcome.substr(0, prefix.size()), prefix) << outcome;
  std::vector<std::string> values;
  std::istringstream listed(outcome.substr(prefix.size()));
  for (std::string value; listed >> value;) values.push_back(value);
  EXPECT_EQ(values, (std::vector<std::string>{"21:00:00:1b:3f:5c:04:a0", "21:01:00:1b:3f:5c:04:a0"}));
  // Those are the port names that close the card's OEM record as ipmi-fru shows it.
  if (dmidecode::installed("ipmi-fru")) {
    const std::vector<std::string> oem = ipmiFruOemBytes(fs::path(OSTREL_BIN_DIR) / "machine" / "fru" / "mezz3-fc.bin");
    std::string tail;
    const std::size_t start = oem.size() >= 16 ? oem.size() - 16 : 0;
    for (std::size_t i = start; i < oem.size(); ++i) tail += oem[i] + ((i - start) % 8 == 7 ? " " : ":");
    std::string ours;
    for (const std::string& value : values) ours += value + " ";
    EXPECT_EQ(tail, ours);
  }
  sandbox.expectNothingLeft();
}

}  // namespace
