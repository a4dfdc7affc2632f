// The disk enclosure's midplane NVRAM (machines/default/qaci/ybx-mfg.nvram) through the agent: its
// wellness log checked station by station in runs of their own; its chassis serial number and zoning
// flag rewritten into the machine state, which later processes read while the image file stays as it was;
// the identities checked against the makers ranges, and the two sides of a box against each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// "passed", or the state and the result.
std::string runOn(StorageSandbox& sandbox, const std::string& device, const std::string& test,
                  const std::string& parameters = "") {
  auto [status, run] = sandbox.runJob("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                      device + "\" test=\"" + test + "\" retries=\"0\" " + parameters + "/></diagRun>");
  const std::string state = run.getValue("diagOutput/testResult/@currentState");
  // The result is of the device run, whatever other devices the test reached it through.
  EXPECT_EQ(run.getValue("diagOutput/testResult/@device"), device) << test << " " << parameters;
  return state == "passed" ? state : state + " " + run.toString();
}

std::string runOnBackplane(StorageSandbox& sandbox, const std::string& test, const std::string& parameters) {
  return runOn(sandbox, "qaciBackPlane0", test, parameters);
}

TEST(StorageEnclosureNvram, TheMidplanesWellnessLogIsCheckedStationByStation) {
  StorageSandbox sandbox("enclosurewellness", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* backplane = reply.selectFirst("diagOutput/category/device[@name='qaciBackPlane0']");
  ASSERT_NE(backplane, nullptr) << reply.toString();
  for (const char* name : {"SESMPWellnessTest", "SESMPNVRAMTest", "SESBP1WellnessTest"})
    EXPECT_NE(backplane->selectFirst(std::string("test[@name='") + name + "']"), nullptr) << name;
  const struct {
    const char* test;
    const char* parameters;
    const char* outcome;  // "passed", or a text the failure shows
  } runs[] = {
      {"SESMPWellnessTest", "verifyICTCode=\"P\" verifyFBTCode=\"p\" verifySYSCode=\"S\"", "passed"},
      {"SESMPWellnessTest", "verifySYSCode=\"P\"", "SYS Code mismatch"},
      {"SESMPWellnessTest", "", "No condition was selected to verify data."},
      // The enclosure has no backplane(1) part: nothing read, no log.
      {"SESBP1WellnessTest", "verifyICTCode=\"P\"", "No Wellness Log found"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.test) + " " + r.parameters);
    const std::string outcome = runOnBackplane(sandbox, r.test, r.parameters);
    if (std::string(r.outcome) == "passed")
      EXPECT_EQ(outcome, "passed");
    else
      EXPECT_NE(outcome.find(r.outcome), std::string::npos) << outcome;
  }
  sandbox.expectNothingLeft();
}

TEST(StorageEnclosureNvram, TheMidplanesSerialNumberAndZoningFlagAreWrittenAndReadBack) {
  StorageSandbox sandbox("enclosureresource", "<factory/>", StorageSandbox::InstallationCopy{});
  const fs::path blob = fs::path(OSTREL_BIN_DIR) / "machine" / "qaci" / "ybx-mfg.bin";
  const std::string before = agenttest::readWholeFile(blob);
  auto identify = [&] {
    auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    xml::XmlElement* serial =
        reply.selectFirst("diagOutput/category/device[@name='qaciBackPlane0']/property[@name='SerialNumber']");
    return serial ? serial->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(identify(), "2M2604A1B7");
  const struct {
    const char* parameters;
    const char* outcome;
  } runs[] = {
      // A length other than the value's is refused before anything is written.
      {"chassisSerNumOptions=\"erase\" expectedLength=\"9\"", "value must be 9 bytes length"},
      {"chassisSerNumOptions=\"erase\" expectedLength=\"10\"", "passed"},
      {"resType=\"ZoningFlag\" expectedValue=\"5\" expectedLength=\"1\"", "passed"},
      {"resType=\"ZoningFlag\" expectedValue=\"5\" chassisSerNumOptions=\"Verify\"", "passed"},
      // More controllers than the machine has.
      {"numberOfControllers=\"twoControllers\" chassisSerNumOptions=\"erase\" expectedLength=\"10\"",
       "Not enough array controllers"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.parameters);
    const std::string outcome = runOnBackplane(
        sandbox, "writeNvramResourceTest",
        std::string("numberOfControllers=\"oneController\" ") + r.parameters);
    if (std::string(r.outcome) == "passed")
      EXPECT_EQ(outcome, "passed");
    else
      EXPECT_NE(outcome.find(r.outcome), std::string::npos) << outcome;
  }
  // The written part is in the machine state, its bytes summing to 0.
  std::string content;
  platform::readMachineState(sandbox.writeDir().string(), "ses-6-0010", content);
  const std::size_t at = content.find("buffer-0010 ");
  ASSERT_NE(at, std::string::npos) << content;
  std::vector<std::uint8_t> part;
  ASSERT_TRUE(platform::parseStateHexText(content.substr(at + 12, content.find('\n', at) - at - 12), part));
  ASSERT_EQ(part.size(), 256u);
  unsigned sum = 0;
  for (std::uint8_t b : part) sum += b;
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(identify(), "0000000000");
  // The rest of the part is as it was: its wellness log still passes.
  EXPECT_EQ(runOnBackplane(sandbox, "SESMPWellnessTest", "verifyICTCode=\"P\" verifySYSCode=\"S\""), "passed");
  EXPECT_EQ(agenttest::readWholeFile(blob), before);
  sandbox.expectNothingLeft();
}

// The range files beside the programs hold the default machine's prefixes: the controller's
// and the enclosure's world wide names and the enclosure's MAC address are in range; without the files
// each check fails naming its file.
TEST(StorageEnclosureNvram, TheControllersAndTheEnclosuresIdentitiesAreInTheMakersRanges) {
  StorageSandbox sandbox("identityranges", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(reply.selectFirst("diagOutput/category/device[@name='QACI0']/test[@name='wwidRangeCheck']"), nullptr)
      << reply.toString();
  // The copy's range files go first: the checks fail naming each, then pass on the shipped ones.
  for (const char* range : {"wwidrange.xml", "macrange.xml"}) fs::remove(sandbox.agentDir() / range);
  const struct {
    const char* device;
    const char* test;
    const char* file;
  } checks[] = {{"QACI0", "wwidRangeCheck", "./wwidrange.xml"},
                {"qaciBackPlane0", "wwidRangeCheck", "./wwidrange.xml"},
                {"qaciBackPlane0", "macRangeCheck", "./macrange.xml"}};
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(c.device) + " " + c.test);
    const std::string missing = runOn(sandbox, c.device, c.test);
    EXPECT_NE(missing.find("File not found"), std::string::npos) << missing;
    EXPECT_NE(missing.find(c.file), std::string::npos) << missing;
  }
  sandbox.linkFromBin("wwidrange.xml");
  sandbox.linkFromBin("macrange.xml");
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(c.device) + " " + c.test);
    EXPECT_EQ(runOn(sandbox, c.device, c.test), "passed");
  }
  sandbox.expectNothingLeft();
}

// A box of two sides: the default disk enclosure and a twin whose NVRAM names it 80h further on.
TEST(StorageEnclosureNvram, TheTwoSidesOfABoxShareTheirPrefixAndLieFarEnoughApart) {
  {
    StorageSandbox oneSided("onesided", "<factory/>", StorageSandbox::InstallationCopy{});
    oneSided.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    const std::string outcome = runOnBackplane(oneSided, "VerifyWWIDsBetweenBricks", "");
    EXPECT_NE(outcome.find("Did not find two sides"), std::string::npos) << outcome;
  }
  StorageSandbox sandbox("twosided", "<factory/>", StorageSandbox::InstallationCopy{});
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    xml::XmlElement* enclosure = description.selectFirst("storage/controller[@port='6']/array/ses[@handle='0x0010']");
    ASSERT_NE(enclosure, nullptr);
    xml::XmlElement* twin = enclosure->getParent()->appendElement(*enclosure);
    twin->setAttribute("handle", "0x0011");
    twin->setAttribute("worldWideName", "50014380c1d2e470");
    twin->removeDescendant(twin->selectFirst("buffer[@id='0x10']"));
    xml::XmlElement nvram;
    nvram.parseString("<buffer id=\"0x10\" data=\"0a 00 00 8d 0b 00 3c 08 00 50 01 43 80 c1 d2 e4 70 78\"/>");
    twin->appendElement(nvram);
  });
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(reply.selectFirst("diagOutput/category/device[@name='qaciBackPlane1']"), nullptr) << reply.toString();
  const struct {
    const char* parameters;
    const char* outcome;
  } runs[] = {{"", "passed"},
              {"wwidBaseAddressDifference=\"128\"", "passed"},
              {"wwidBaseAddressDifference=\"129\"", "Difference between the WWIDs is not within the user defined range"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.parameters);
    const std::string outcome = runOnBackplane(sandbox, "VerifyWWIDsBetweenBricks", r.parameters);
    if (std::string(r.outcome) == "passed")
      EXPECT_EQ(outcome, "passed");
    else
      EXPECT_NE(outcome.find(r.outcome), std::string::npos) << outcome;
  }
  sandbox.expectNothingLeft();
}

}  // namespace
