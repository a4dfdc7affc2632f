// In the factory, the array controller's SAS switch connector test with an operator at the front end who
// answers from what the connectors show, and the enclosure's revision record and drive map checked
// through the agent against the default machine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/arrays/ses_hands.h"
#include "platform/os/env.h"
#include "platform/sysman/led_log.h"

#include "ses_pages.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;

// The answer index for what the switch's four connectors show (green, amber, blue of each from the LED
// log): solid green, solid amber, solid blue, blue/blinking amber; "Failed" (4) when they show nothing
// or differ.
int connectorColour() {
  int shown = -1;
  for (int g = 0; g < 4; ++g) {
    const std::vector<std::uint32_t> lit = platform::ledValues("ses-0040-buffer-d3-" + std::to_string(g));
    if (lit.empty()) return 4;
    const bool green = (lit.back() >> 16 & 0xFF) == 0x01, amber = (lit.back() >> 8 & 0xFF) == 0x01,
               blue = (lit.back() & 0xFF) == 0x01;
    const int colour = green && !amber && !blue ? 0 : amber && blue && !green ? 3 : amber && !green ? 1 : blue && !green ? 2 : 4;
    if (shown >= 0 && colour != shown) return 4;
    shown = colour;
  }
  return shown;
}

struct FactoryEnclosures {
  StorageSandbox sandbox;
  std::string controller, backplane;
  std::optional<std::string> previous;

  template <typename Edit>
  FactoryEnclosures(const std::string& name, Edit edit)
      : sandbox(name, "<factory/>", StorageSandbox::InstallationCopy{}) {
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    sandbox.useDefaultMachineEdited(edit);
    auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    if (xml::XmlElement* c = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']"))
      controller = c->getAttribute("name");
    if (xml::XmlElement* b = devices.selectFirst("diagOutput/category/device[@class='QaciBackplane']"))
      backplane = b->getAttribute("name");
    // The operator's eyes reach the enclosure through the installation's machine state.
    previous = platform::getEnvironmentVariable("OSTRELWRITEDIR");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  }
  explicit FactoryEnclosures(const std::string& name) : FactoryEnclosures(name, [](xml::XmlDocument&) {}) {}
  ~FactoryEnclosures() {
    if (previous)
      platform::setEnvironmentVariable("OSTRELWRITEDIR", *previous);
    else
      platform::unsetEnvironmentVariable("OSTRELWRITEDIR");
  }

  std::string run(const std::string& device, const std::string& test, const std::string& parameters,
                  const Answerer& answer, std::vector<std::string>& asked) {
    return runTestWithOperator(sandbox, device, test, parameters, answer, asked);
  }
};

const Answerer nobody = [](const std::string&, const std::vector<std::string>&) -> std::string { return "0"; };

TEST(StorageEnclosureSwitch, TheConnectorLedsAreAnsweredAsSeenAndLeftOffWithWritingDisabled) {
  FactoryEnclosures f("sasswitchleds");
  ASSERT_FALSE(f.controller.empty());
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "a wrong colour" : "the colours seen");
    std::vector<int> seen;
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.find("Select the state and color of the LED(s) on the SAS Switch Connectors") == std::string::npos)
        return "0";
      EXPECT_EQ(buttons.size(), 5u);
      const int colour = connectorColour();
      seen.push_back(colour);
      return std::to_string(wrong ? (colour + 1) % 4 : colour);
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.controller, "SASConnectorLedTest", "", eyes, asked);
    if (wrong) {
      EXPECT_EQ(state.rfind("failed: User response did not match the expected LED activity", 0), 0u) << state;
      EXPECT_EQ(asked.size(), 2u) << state;
    } else {
      EXPECT_EQ(state.rfind("passed:", 0), 0u) << state;
      ASSERT_EQ(asked.size(), 4u) << state;
      // Three cycles, three different colours, each one a colour the connectors showed.
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_NE(seen[0], seen[1]);
      EXPECT_NE(seen[0], seen[2]);
      EXPECT_NE(seen[1], seen[2]);
      for (int colour : seen) EXPECT_LT(colour, 4);
    }
    // Every connector dark again, and writing them disabled.
    EXPECT_EQ(stateBytes(f.sandbox.writeDir(), "ses-6-0040", "buffer-00d3"), std::vector<std::uint8_t>(12, 0x02));
    EXPECT_EQ(stateBytes(f.sandbox.writeDir(), "ses-6-0040", "buffer-00d4"), std::vector<std::uint8_t>(4, 0x00));
    EXPECT_EQ(connectorColour(), 4);
  }
  f.sandbox.expectNothingLeft();
}

TEST(StorageEnclosureSwitch, WithoutASwitchTheTestFailsBeforeAnyLightOrQuestion) {
  FactoryEnclosures f("sasswitchnone", [](xml::XmlDocument& description) {
    // The switch's processor answers as a device of another kind: no enclosure has its product id.
    for (xml::XmlElement* ses : description.selectElements("storage/controller[@port='6']/array/ses"))
      if (ses->getAttribute("handle") == "0x0040") ses->setAttribute("kind", "0x0007");
  });
  ASSERT_FALSE(f.controller.empty());
  std::vector<std::string> asked;
  const std::string state = f.run(f.controller, "SASConnectorLedTest", "", nobody, asked);
  EXPECT_EQ(state.rfind("failed: Error: No SEP Devices found specified by Product ID", 0), 0u) << state;
  EXPECT_EQ(asked.size(), 1u) << state;
  EXPECT_TRUE(platform::ledValues("ses-0040-buffer-d3-0").empty());
  f.sandbox.expectNothingLeft();
}

// The supplies' revision record of the enclosure's buffer D0h and its drive map from its board's bays,
// 1 and 2 holding drives.
TEST(StorageEnclosureRecords, TheRevisionRecordAndTheDriveMapAreComparedAsTheEnclosureReportsThem) {
  FactoryEnclosures f("enclosurerecords");
  ASSERT_FALSE(f.backplane.empty());
  const struct {
    const char* test;
    const char* parameters;
    const char* state;
    const char* detail;
  } cases[] = {
      {"powerRevisionLevelTest", "expectedValue1=\"0102\" expectedValue2=\"0102\"", "passed:", ""},
      {"powerRevisionLevelTest", "expectedValue1=\"01025\" expectedValue2=\"0102\"", "passed:", ""},
      {"powerRevisionLevelTest", "expectedValue1=\"0103\" expectedValue2=\"0102\"",
       "failed: Power supply 1 revision level mismatch | ", "Power supply 1 mismatch -- expected=0103 , actual=0102"},
      {"powerRevisionLevelTest", "expectedValue1=\"0102\" expectedValue2=\"0112\"",
       "failed: Power supply 2 revision level mismatch | ", "Power supply 2 mismatch -- expected=0112 , actual=0102"},
      {"SASDriveMapTest", "SASEXTDriveMap=\"00000003\"", "passed:", ""},
      {"SASDriveMapTest", "SASEXTDriveMap=\"00000FFF\"", "failed: Data Mismatch | ", "exp=00000FFF, act=00000003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + " " + c.parameters);
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, c.test, c.parameters, nobody, asked);
    EXPECT_EQ(state.rfind(c.state, 0), 0u) << state;
    EXPECT_NE(state.find(c.detail), std::string::npos) << state;
    EXPECT_TRUE(asked.empty()) << state;
  }
  f.sandbox.expectNothingLeft();
}


// The switch's processor listed first: the disk enclosure is the second of the controller's enclosures,
// and the tests its backplane made, read back from the identification's state, still address it.
TEST(StorageEnclosureRecords, TheBackplanesTestsAddressItsEnclosureWhenAnotherIsListedFirst) {
  FactoryEnclosures f("enclosuresecond", [](xml::XmlDocument& description) {
    xml::XmlElement* array = description.selectFirst("storage/controller[@port='6']/array");
    xml::XmlElement *disks = nullptr, *sw = nullptr;
    for (xml::XmlElement* ses : description.selectElements("storage/controller[@port='6']/array/ses")) {
      if (ses->getAttribute("handle") == "0x0010") disks = ses;
      if (ses->getAttribute("handle") == "0x0040") sw = ses;
    }
    ASSERT_TRUE(array && disks && sw);
    for (auto at = array->childBegin(); at != array->childEnd(); ++at)
      if (*at == disks) {
        array->insertChild(at, *sw);
        break;
      }
    array->removeDescendant(sw);
  });
  ASSERT_FALSE(f.backplane.empty());
  // What the operator sees on the display: its two characters while the enclosure's UID is on.
  auto shown = [] {
    const auto uid = logged("ses-0010-0e-0"), digits = logged("ses-0030-80-0");
    if (uid.empty() || !(uid.back() >> 16 & 0x80) || digits.empty()) return std::string();
    return std::string{static_cast<char>(digits.back() >> 8 & 0xFF), static_cast<char>(digits.back() & 0xFF)};
  };
  const Answerer operatorAt = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
    if (text.find("Please open drawer") != std::string::npos) platform::sim::setSesDrawer(6, 0x0010, true);
    if (text.find("Please close drawer") != std::string::npos) platform::sim::setSesDrawer(6, 0x0010, false);
    if (text.find("display 88?") != std::string::npos) return shown() == "88" ? "0" : "1";
    if (text.find("enter seven segment display number") != std::string::npos) return shown();
    return "0";
  };
  for (const char* test : {"fanSpeedTest", "checkfanSpeedTest", "sesSSDTest"}) {
    SCOPED_TRACE(test);
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, test, "", operatorAt, asked);
    EXPECT_EQ(state.rfind("passed:", 0), 0u) << state;
  }
  // The UID is off again, so the display shows nothing.
  EXPECT_EQ(shown(), "");
  f.sandbox.expectNothingLeft();
}

}  // namespace
