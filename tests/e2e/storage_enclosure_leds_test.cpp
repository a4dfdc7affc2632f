// The LED tests of the disk enclosure and of the array controller in the factory, run through the agent
// with an operator at the front end who answers from what the LEDs show (the LED log) and whose hands
// press the enclosure's UID button; the pages the tests leave, as sg_ses reads them. The controller's
// own firmware checks beside them: its ECC count and its batteries' load current. What a host killed at
// one of their questions, or at the DVD drive's tray question, or in the command debugger's blinking,
// leaves for the next identification.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/arrays/ses_hands.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinestorage.h"

#include "ses_pages.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

constexpr int port = 6;
constexpr std::uint16_t enclosure = 0x0010;

// The last value the LED log holds for a place, or `none` when nothing changed it yet.
std::uint32_t lastLogged(const std::string& where, std::uint32_t none = 0) {
  const auto values = logged(where);
  return values.empty() ? none : values.back();
}

// Whether a run's state text begins so.
bool begins(const std::string& state, const std::string& prefix) { return state.rfind(prefix, 0) == 0; }

// The index of a button by its caption; -1 when it is not offered.
int buttonOf(const std::vector<std::string>& buttons, const std::string& caption) {
  const auto at = std::find(buttons.begin(), buttons.end(), caption);
  return at == buttons.end() ? -1 : static_cast<int>(at - buttons.begin());
}

// The colour the controller's LED state code shows (the default machine's README).
std::string patternColour(std::uint32_t code) {
  static const std::map<std::uint32_t, std::string> colours = {
      {0x00, "Solid green"}, {0x80, "Blinking green"}, {0x01, "Solid blue"},    {0x81, "Blinking blue"},
      {0x02, "Solid amber"}, {0x82, "Blinking amber"}, {0xFF, "Failed"}};
  auto c = colours.find(code);
  return c == colours.end() ? "Failed" : c->second;
}

// The front panel's answer for what a slot's status element shows: solid green (OK), blinking green
// (REBUILD/REMAP), solid amber (FAULT), blinking amber (PRDFAIL), green/blinking amber (IDENT with
// PRDFAIL), failed.
int frontPanelColour(std::uint32_t status) {
  const std::uint8_t b0 = status >> 24 & 0xFF, b1 = status >> 16 & 0xFF, b2 = status >> 8 & 0xFF, b3 = status & 0xFF;
  if ((b0 & 0x40) && (b2 & 0x02)) return 4;
  if (b0 & 0x40) return 3;
  if (b3 & 0x20) return 2;
  if (b1 & 0x02) return 1;
  if (b1 & 0x80) return 0;
  return 5;
}

struct Factory {
  StorageSandbox sandbox;
  xml::XmlElement* controller = nullptr;
  xml::XmlElement* backplane = nullptr;
  xml::XmlDocument devices;
  std::optional<std::string> previousWriteDir;
  std::shared_ptr<const platform::MachineStorage> previousTree;
  bool atTheMachine = false;

  explicit Factory(const std::string& name) : sandbox(name, "<factory/>", StorageSandbox::InstallationCopy{}) {
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  }
  void identify() {
    devices = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>").second;
    controller = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']");
    backplane = devices.selectFirst("diagOutput/category/device[@class='QaciBackplane']");
  }
  // The operator's eyes and hands reach the machine of the installation (its state, its description).
  void operatorAtTheMachine(const std::string& machine) {
    atTheMachine = true;
    previousWriteDir = platform::getEnvironmentVariable("OSTRELWRITEDIR");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
    previousTree = platform::machineStorage();
    platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(machine)));
  }
  ~Factory() {
    if (!atTheMachine) return;
    platform::setMachineStorage(previousTree);
    if (previousWriteDir) platform::setEnvironmentVariable("OSTRELWRITEDIR", *previousWriteDir);
    else platform::unsetEnvironmentVariable("OSTRELWRITEDIR");
  }
  std::string run(xml::XmlElement* device, const std::string& test, const std::string& parameters,
                  const Answerer& answer, std::vector<std::string>& asked) {
    return runTestWithOperator(sandbox, device->getAttribute("name"), test, parameters, answer, asked);
  }
  std::string field(const std::string& item, const std::string& pages, const std::string& index, const std::string& name) {
    return sgSesField(sandbox.writeDir(), item, pages, index, name, sandbox.root() / "scratch" / (item + ".hex"));
  }
};

const Answerer okOnly = [](const std::string&, const std::vector<std::string>&) -> std::string { return "0"; };

// The supply and fan module LEDs: the operator names the module whose amber LED blinks (FAIL of its
// status elements, the first half of them module 1); the health LED (FAILURE INDICATION of the
// Enclosure element) and the UID (its IDENT), the UID button pressed by the operator's hands.
TEST(StorageEnclosureLeds, TheModuleHealthAndUidLedTestsAskAnOperatorWhoWatchesTheEnclosure) {
  Factory f("enclosureleds");
  f.identify();
  ASSERT_NE(f.backplane, nullptr) << f.devices.toString();
  f.operatorAtTheMachine((fs::path(OSTREL_BIN_DIR) / "machine").string());

  const struct {
    const char* test;
    const char* question;
    std::uint8_t type;
    const char* index;
  } modules[] = {{"psLEDTest", "Which Power supply module(s) had the blinking amber LED", 0x02, "ps"},
                 {"fanLEDTest", "Which fan module(s) had the blinking amber LED", 0x03, "coo"}};
  for (const auto& m : modules)
    for (bool wrong : {false, true}) {
      SCOPED_TRACE(std::string(m.test) + (wrong ? ": a wrong module" : ": the modules seen"));
      Answerer eyes = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
        if (text.find(m.question) == std::string::npos) return "0";
        char first[32], second[32];
        std::snprintf(first, sizeof first, "ses-%04x-%02x-0", unsigned{enclosure}, unsigned{m.type});
        std::snprintf(second, sizeof second, "ses-%04x-%02x-1", unsigned{enclosure}, unsigned{m.type});
        const bool one = lastLogged(first) & 0x40, two = lastLogged(second) & 0x40;
        const int seen = one && two ? 2 : two ? 1 : one ? 0 : -1;
        if (seen < 0) return "1";
        return std::to_string(wrong ? (seen + 1) % 3 : seen);
      };
      std::vector<std::string> asked;
      const std::string state = f.run(f.backplane, m.test, "", eyes, asked);
      EXPECT_TRUE(begins(state, wrong ? "failed:" : "passed:")) << state;
      // The watch prompt, then one question per cycle up to the first wrong answer.
      EXPECT_EQ(asked.size(), wrong ? 2u : 4u) << state;
      if (!dmidecode::installed("sg_ses")) continue;
      for (const char* element : {",0", ",1"})
        EXPECT_EQ(f.field("ses-6-0010", "ybx-enclosure.ses", std::string(m.index) + element, "fail"), "0") << element;
    }

  // The health LED: seen on in both cycles passes; an operator who says it stayed dark fails it.
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "the health LED said dark" : "the health LED seen");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.find("Did you see the system health LED on") == std::string::npos) return "0";
      const bool lit = lastLogged("ses-0010-0e-0") >> 8 & 0x02;
      return std::to_string(buttonOf(buttons, lit != wrong ? "Yes" : "No"));
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, "healthLEDTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, wrong ? "failed: Health LED test failed |" : "passed:")) << state;
    if (wrong) {
      EXPECT_NE(state.find("Health LED did not turn on"), std::string::npos) << state;
    }
    EXPECT_EQ(asked.size(), wrong ? 2u : 3u) << state;
    if (!dmidecode::installed("sg_ses")) continue;
    for (const char* name : {"failure_ind", "failure"})
      EXPECT_EQ(f.field("ses-6-0010", "ybx-enclosure.ses", "enc,0", name), "0") << name;
  }

  // The UID: on when asked; the hands press the button and the operator says whether it went off.
  for (bool presses : {true, false}) {
    SCOPED_TRACE(presses ? "hands that press the UID button" : "hands that never press it");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      auto identOn = [] { return (lastLogged("ses-0010-0e-0") >> 16 & 0x80) != 0; };
      if (text.find("Do you see the UID LEDs on") != std::string::npos)
        return std::to_string(buttonOf(buttons, identOn() ? "Yes" : "No"));
      if (text.find("Press the UID button and see if the LED goes off") != std::string::npos) {
        if (presses) {
          EXPECT_TRUE(platform::sim::pressSesUidButton(port, enclosure));
        }
        return std::to_string(buttonOf(buttons, identOn() ? "No" : "Yes"));
      }
      return "0";
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, "uidLEDTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, presses ? "passed:" : "failed: UID test failed |")) << state;
    if (!presses) {
      EXPECT_NE(state.find("UID LED did not turn off when the button was pressed"), std::string::npos) << state;
    }
    EXPECT_EQ(asked.size(), presses ? 5u : 3u) << state;
    if (!dmidecode::installed("sg_ses")) continue;
    EXPECT_EQ(f.field("ses-6-0010", "ybx-enclosure.ses", "enc,0", "ident"), "0");
  }
  // A press where the controller has no such enclosure finds no button.
  EXPECT_FALSE(platform::sim::pressSesUidButton(port, 0x0777));
  f.sandbox.expectNothingLeft();
}

// The front panel's drive LEDs (slot elements of the expander board) in five colours, and the LED
// patterns the controller's firmware runs on the drive LEDs, its UID button and its bracket, each
// answered as seen; a wrong answer fails. The slots are all clear after.
TEST(StorageEnclosureLeds, TheFrontPanelAndTheControllersLedPatternsAreAnsweredAsSeen) {
  Factory f("controllerleds");
  f.identify();
  ASSERT_NE(f.backplane, nullptr) << f.devices.toString();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  f.operatorAtTheMachine((fs::path(OSTREL_BIN_DIR) / "machine").string());

  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "a wrong colour" : "the colours seen");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (text.find("on the hard drive frontplane") == std::string::npos) return "0";
      const int seen = frontPanelColour(lastLogged("ses-0030-17-0"));
      return std::to_string(wrong ? (seen + 1) % 5 : seen);
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, "SESFPLEDTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, wrong ? "failed: User response did not match the expected LED activity |" : "passed:"))
        << state;
    EXPECT_EQ(asked.size(), wrong ? 2u : 4u) << state;
    if (!dmidecode::installed("sg_ses")) continue;
    for (const char* slot : {"arr,0", "arr,3"})
      for (const char* name : {"ident", "fault", "prdfail", "ok", "rebuildremap"})
        EXPECT_EQ(f.field("ses-6-0030", "ybx-board.ses", slot, name), "0") << slot << " " << name;
  }

  // The controller's patterns: the operator names the colour the LEDs show now.
  const struct {
    bool onBackplane;
    const char* test;
    const char* leds;
    std::size_t questions;
  } patterns[] = {{false, "SGPIOBPLEDTest", "qaci-6-drives", 3},
                  {false, "NonSGPIOBPLEDTest", "qaci-6-drives", 3},
                  {true, "SESBPLEDTest", "qaci-6-drives", 3},
                  {false, "SESUIDLEDTest", "qaci-6-uid", 1}};
  for (const auto& p : patterns)
    for (bool wrong : {false, true}) {
      SCOPED_TRACE(std::string(p.test) + (wrong ? ": a wrong colour" : ": the colours seen"));
      Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
        if (text.find("Select the state and color") == std::string::npos) return "0";
        const int seen = buttonOf(buttons, patternColour(lastLogged(p.leds, 0xFF)));
        return std::to_string(wrong ? (seen + 2) % static_cast<int>(buttons.size()) : seen);
      };
      std::vector<std::string> asked;
      const std::string state = f.run(p.onBackplane ? f.backplane : f.controller, p.test, "", eyes, asked);
      EXPECT_TRUE(begins(state, wrong ? "failed: User response did not match the expected LED activity |" : "passed:"))
        << state;
      const std::size_t watch = p.questions == 1 ? 1 : 0;
      EXPECT_EQ(asked.size(), watch + (wrong ? 1 : p.questions)) << state;
      // A pattern with a stop leaves the drive LEDs dark.
      if (p.questions > 1) {
        EXPECT_EQ(lastLogged(p.leds), 0xFFu);
      }
    }

  // LEDs that stay dark while the controller reports FFh: "Failed" is what the operator sees, and the
  // test fails.
  f.sandbox.useDefaultMachineEdited([](xml::XmlDocument& d) {
    for (xml::XmlElement* e : d.selectElements("storage/controller[@port='6']/array/diagnostic"))
      if (e->getAttribute("test") == "15" && e->getAttribute("subtest") == "1") {
        e->setAttribute("bytes", "0f 00 01 00 ff");
        e->setAttribute("ledState", "0xFF");
      }
  });
  f.identify();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  {
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.find("Select the state and color") == std::string::npos) return "0";
      return std::to_string(buttonOf(buttons, patternColour(lastLogged("qaci-6-drives", 0xFF))));
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.controller, "NonSGPIOBPLEDTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, "failed: User response did not match the expected LED activity |")) << state;
    EXPECT_EQ(asked.size(), 1u) << state;
  }

  // The bracket LEDs blink while the operator is asked; dark again after, whatever was answered.
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "blinking said not seen" : "blinking seen");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.find("Did both controller LED blinked?") == std::string::npos) return "0";
      const bool blinking = lastLogged("qaci-6-bracket", 0xFF) == 0x80;
      return std::to_string(buttonOf(buttons, blinking != wrong ? "Yes" : "No"));
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.controller, "SASControllerLEDTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, wrong ? "failed: Blink Controller LED test failed |" : "passed:")) << state;
    EXPECT_EQ(asked.size(), 1u) << state;
    EXPECT_EQ(lastLogged("qaci-6-bracket"), 0xFFu);
  }
  f.sandbox.expectNothingLeft();
}

// The controller's own LED diagnostic and its SGPIO check, the subtests its board's tests ask for: the
// LED blinks while the operator is asked, and the check passes, neither refused as a diagnostic the
// firmware does not have.
TEST(StorageEnclosureLeds, TheControllersOwnLedBlinksWhenAskedAndItsSgpioCheckPasses) {
  Factory f("controllerownled");
  f.identify();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  f.operatorAtTheMachine((fs::path(OSTREL_BIN_DIR) / "machine").string());
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "blinking said not seen" : "blinking seen");
    Answerer eyes = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
      if (text.find("Did LED(s) blink") == std::string::npos) return "0";
      const bool blinking = lastLogged("qaci-6-controller", 0xFF) == 0x80;
      return std::to_string(buttonOf(buttons, blinking != wrong ? "Yes" : "No"));
    };
    std::vector<std::string> asked;
    const std::string state = f.run(f.controller, "ControllerLedTest", "", eyes, asked);
    EXPECT_TRUE(begins(state, wrong ? "failed: Blink Controller LED test failed |" : "passed:")) << state;
    // The watch prompt, then the question.
    EXPECT_EQ(asked.size(), 2u) << state;
  }
  std::vector<std::string> asked;
  const std::string state = f.run(f.controller, "SGPIOTest", "", okOnly, asked);
  EXPECT_TRUE(begins(state, "passed:")) << state;
  EXPECT_TRUE(asked.empty()) << state;
  f.sandbox.expectNothingLeft();
}

// The firmware's own checks against the limits asked: the ECC count (two events), the phy speed maps,
// the extended SAS test's maps and run (its threshold records kept in the write directory); then the
// batteries' load current on a controller model with three load-current devices, one drawing too much.
TEST(StorageEnclosureLeds, TheFirmwaresCountsMapsAndBatteriesAreCheckedAgainstTheirLimits) {
  Factory f("eccbattery");
  f.identify();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  const std::string expanders = "phySpeedMapExp0=\"0000000099999999\" phySpeedMapExp1=\"0000000099999999\"";
  const struct {
    const char* test;
    std::string parameters;
    const char* state;
    const char* detail;
  } checks[] = {
      {"SASEccCntTest", "", "failed: Data Mismatch |", "Number of ECC counts: Expected = 0, Actual = 2"},
      {"SASEccCntTest", "ECC_Counts=\"0000\"", "failed: Data Mismatch |", "Number of ECC counts: Expected = 0, Actual = 2"},
      {"SASEccCntTest", "ECC_Counts=\"1\"", "failed: Data Mismatch |", "Number of ECC counts: Expected = 1, Actual = 2"},
      {"SASEccCntTest", "ECC_Counts=\"2\"", "passed:", ""},
      {"SASEccCntTest", "ECC_Counts=\"15\"", "passed:", ""},
      // Read in decimal by the test, hexadecimal digits are refused before it runs.
      {"SASEccCntTest", "ECC_Counts=\"A5\"", "failed: Parameter outside acceptable range |",
       "Parameter ECC_Counts: You entered A5"},
      {"ctrlPhySpeedMapTest", "ctrlPhySpeedMap=\"00009999\" obExpPhySpeedMap=\"00000000\"", "passed:", ""},
      {"ctrlPhySpeedMapTest", "", "failed: Controller phy speed map mismatch |",
       "[Controller phy speed map--Expected=00000000, Actual=00009999]"},
      {"expPhySpeedMapTest", expanders, "passed:", ""},
      {"expPhySpeedMapTest", "phySpeedMapExp0=\"0000000099999999\"", "failed: Expander phy speed map mismatch |",
       "[Expander1--Expected=0000000000000000, Actual=0000000099999999]"},
      {"extSasNoKAZBoardTest", "expDriveMap=\"0F0F\" expPhyMap=\"9999\"", "passed:", ""},
      {"extSasNoKAZBoardTest", "expDriveMap=\"0F0F\" expPhyMap=\"9999\" ExpanderMapSize=\"Byte32\"", "passed:", ""},
      {"extSasNoKAZBoardTest", "expDriveMap=\"0F0E\"", "failed: Expected data did not match actual data |",
       "Expected drive map=0F0E, Actual drive map=0F0F"},
      {"extSasNoKAZBoardTest", "expPhyMap=\"9999\" sectors=\"20\"",
       "failed: The RAID board is not functioning correctly, see details for specific problem. |", "PHY Number = 0003"},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(c.test) + " " + c.parameters);
    std::vector<std::string> asked;
    const std::string state = f.run(f.controller, c.test, c.parameters, okOnly, asked);
    EXPECT_TRUE(begins(state, c.state)) << state;
    EXPECT_NE(state.find(c.detail), std::string::npos) << state;
    EXPECT_TRUE(asked.empty());
  }
  const std::string records = agenttest::readWholeFile(f.sandbox.writeDir() / "sasErrorThreshold.txt");
  EXPECT_NE(records.find("Device Number of Expander = 0001\nPHY Number = 0003\nInvalid Dword Count = 12\n"
                         "Disparity Count = 5\n"),
            std::string::npos)
      << records;

  // The default model has the first device only; a model with all three gets a test for each. The limits:
  // status bit 20h clear, load current below 50h.
  StorageSandbox& sandbox = f.sandbox;
  EXPECT_EQ(f.controller->selectFirst("test[@name='LoadCurrentTest2']"), nullptr) << f.controller->toString();
  const struct {
    const char* address;
    const char* data;
    const char* states[3];
  } batteries[] = {{"0xC3", "00 00 20 00 00 31", {"passed:", "failed:", "passed:"}},
                   {"0xC5", "00 00 00 00 00 50", {"passed:", "passed:", "failed:"}}};
  for (const auto& b : batteries) {
    SCOPED_TRACE(std::string(b.address) + ": " + b.data);
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& d) {
      xml::XmlElement* array = d.selectFirst("storage/controller[@port='6']/array");
      ASSERT_NE(array, nullptr);
      array->setAttribute("board", "0x3223103D");
      xml::XmlElement* bytes =
          d.selectFirst(std::string("storage/controller[@port='6']/array/i2c[@address='") + b.address + "']/bytes");
      ASSERT_NE(bytes, nullptr);
      bytes->setAttribute("data", b.data);
    });
    f.identify();
    ASSERT_NE(f.controller, nullptr) << f.devices.toString();
    for (int n = 0; n < 3; ++n) {
      const std::string test = "LoadCurrentTest" + std::to_string(n + 1);
      SCOPED_TRACE(test);
      EXPECT_NE(f.controller->selectFirst("test[@name='" + test + "']"), nullptr) << f.controller->toString();
      std::vector<std::string> asked;
      const std::string state = f.run(f.controller, test, "", okOnly, asked);
      EXPECT_TRUE(begins(state, b.states[n])) << state;
    }
  }
  sandbox.expectNothingLeft();
}

// An enclosure that claims no element of a type, or more than its reply holds: each LED test fails with
// a clear error before any question, and nothing is sent to the enclosure.
TEST(StorageEnclosureLeds, WithoutTheirElementsTheEnclosureLedTestsFailClearlyAndSendNothing) {
  Factory f("enclosurenoelements");
  f.sandbox.useDefaultMachineEdited([](xml::XmlDocument& d) {
    xml::XmlElement* enclosureDevice = d.selectFirst("storage/controller[@port='6']/array/ses[@handle='0x0010']");
    ASSERT_NE(enclosureDevice, nullptr);
    for (const char* fault : {"<fault type=\"14\" count=\"0\"/>", "<fault type=\"3\" count=\"0\"/>",
                              "<fault type=\"2\" count=\"6\"/>"}) {
      xml::XmlDocument child;
      child.parseString(fault);
      enclosureDevice->appendElement(*child.getRootElement());
    }
  });
  f.identify();
  ASSERT_NE(f.backplane, nullptr) << f.devices.toString();
  const struct {
    const char* test;
    const char* state;
    const char* detail;
  } cases[] = {
      // The error's caption: "The enclosure's LEDs could not be read" (its apostrophe as the result writes it).
      {"healthLEDTest", "failed: The enclosure",
       "LEDs could not be read | ORVID YBX2600 SAS JBOD, The enclosure reports no element of type 0Eh"},
      {"uidLEDTest", "failed: The enclosure",
       "LEDs could not be read | ORVID YBX2600 SAS JBOD, The enclosure reports no element of type 0Eh"},
      {"fanLEDTest", "failed: The module LEDs could not be read |", "The enclosure reports no element of type 03h"},
      {"psLEDTest", "failed: The module LEDs could not be read |",
       "The enclosure claims 6 elements of type 02h but sent 8 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    std::vector<std::string> asked;
    const std::string state = f.run(f.backplane, c.test, "", okOnly, asked);
    EXPECT_TRUE(begins(state, c.state)) << state;
    EXPECT_NE(state.find(c.detail), std::string::npos) << state;
    EXPECT_TRUE(asked.empty()) << asked.front();
  }
  // No control write reached the enclosure.
  std::string content;
  platform::readMachineState(f.sandbox.writeDir().string(), "ses-6-0010", content);
  EXPECT_EQ(content.find("status "), std::string::npos) << content;
  f.sandbox.expectNothingLeft();
}

// A host killed at an LED or tray test's question leaves what it changed; the device's next identification
// puts it back. The controller's UID button pattern has no stop: it stays as the run left it.
TEST(StorageEnclosureLeds, WhatAHostKilledAtTheQuestionLeftIsPutBackByTheNextIdentification) {
  Factory f("killedleds");
  f.identify();
  ASSERT_NE(f.backplane, nullptr) << f.devices.toString();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  f.operatorAtTheMachine((fs::path(OSTREL_BIN_DIR) / "machine").string());
  const fs::path state = f.sandbox.writeDir() / "machine-state";
  // Some drive's tray open, as its machine-state item keeps it.
  const auto trayOpen = [&] {
    if (!fs::exists(state)) return false;
    for (const auto& item : fs::directory_iterator(state)) {
      const std::string name = item.path().filename().string();
      if (name.rfind("storage-", 0) == 0 && name.size() > 6 && name.compare(name.size() - 6, 6, "-media") == 0 &&
          agenttest::readWholeFile(item.path()).find("tray 1") != std::string::npos)
        return true;
    }
    return false;
  };
  // The bits the front panel test lights in a slot's status element.
  constexpr std::uint32_t slotBits = 0x40820220;
  const struct {
    const char* device;  // "backplane", "controller" or a device name
    const char* test;
    const char* question;
    std::function<bool()> changed;
    bool putBack;
  } cases[] = {
      {"cdrom0", "trayTest", "Remove the media from the drive and press OK", trayOpen, true},
      {"controller", "SASControllerLEDTest", "Did both controller LED blinked?",
       [] { return lastLogged("qaci-6-bracket", 0xFF) != 0xFF; }, true},
      {"backplane", "uidLEDTest", "Do you see the UID LEDs on",
       [] { return (lastLogged("ses-0010-0e-0") >> 16 & 0x80) != 0; }, true},
      {"backplane", "sesSSDTest", "Is number on seven segment display 88?",
       [] { return (lastLogged("ses-0010-0e-0") >> 16 & 0x80) != 0; }, true},
      {"backplane", "healthLEDTest", "Did you see the system health LED on",
       [] { return (lastLogged("ses-0010-0e-0") >> 8 & 0x02) != 0; }, true},
      {"backplane", "psLEDTest", "Which Power supply module(s) had the blinking amber LED",
       [] { return ((lastLogged("ses-0010-02-0") | lastLogged("ses-0010-02-1")) & 0x40) != 0; }, true},
      {"backplane", "SESFPLEDTest", "on the hard drive frontplane",
       [] { return (lastLogged("ses-0030-17-0") & slotBits) != 0; }, true},
      {"backplane", "SESBPLEDTest", "Select the state and color", [] { return lastLogged("qaci-6-drives", 0xFF) != 0xFF; },
       true},
      {"controller", "NonSGPIOBPLEDTest", "Select the state and color",
       [] { return lastLogged("qaci-6-drives", 0xFF) != 0xFF; }, true},
      {"controller", "SASConnectorLedTest", "Select the state and color of the LED(s) on the SAS Switch Connectors",
       [&] {
         const std::vector<std::uint8_t> leds = stateBytes(f.sandbox.writeDir(), "ses-6-0040", "buffer-00d3");
         return !leds.empty() && leds != std::vector<std::uint8_t>(12, 0x02);
       },
       true},
      {"controller", "SESUIDLEDTest", "Select the state and color", [] { return lastLogged("qaci-6-uid", 0xFF) != 0xFF; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const std::string where = c.device == std::string("backplane")    ? f.backplane->getAttribute("name")
                              : c.device == std::string("controller") ? f.controller->getAttribute("name")
                                                                       : c.device;
    ASSERT_FALSE(c.changed());
    const std::string id = f.sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                           where + "\" test=\"" + c.test + "\" retries=\"0\"/></diagRun>");
    std::vector<std::string> asked;
    bool killed = false;
    // The notices before the question are answered; at the question the host is killed.
    runWithOperator(f.sandbox, id, [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (text.find(c.question) == std::string::npos) return "0";
      const std::string host = f.sandbox.status(id).getValue("processStatus/@processID");
      EXPECT_FALSE(host.empty());
      if (!host.empty()) killed = ::kill(std::stoi(host), SIGKILL) == 0;
      return noAnswer;
    }, asked);
    f.sandbox.result(id);
    ASSERT_TRUE(killed) << testing::PrintToString(asked);
    EXPECT_TRUE(c.changed());
    f.identify();
    EXPECT_EQ(c.changed(), !c.putBack);
    // Nothing stays noted for a later identification.
    for (const auto& file : fs::directory_iterator(f.sandbox.writeDir()))
      EXPECT_NE(file.path().filename().string().rfind("diskbench.", 0), 0u) << file.path();
  }
  f.sandbox.expectNothingLeft();
}

// The command debugger blinks the expander board's drive slots with no question to kill the host at: a
// host killed while a slot's blue identity request is lit leaves it lit, and the controller's next
// identification puts it out.
TEST(StorageEnclosureLeds, WhatAHostKilledInTheCommandDebuggersBlinkingLeftIsPutOutByTheNextIdentification) {
  Factory f("killeddebugger");
  f.identify();
  ASSERT_NE(f.controller, nullptr) << f.devices.toString();
  f.operatorAtTheMachine((fs::path(OSTREL_BIN_DIR) / "machine").string());
  const auto identityLit = [] { return (lastLogged("ses-0030-17-0") >> 8 & 0x02) != 0; };
  ASSERT_FALSE(identityLit());
  // Its pauses long enough to find the request lit between two writes.
  f.sandbox.setEnvironment("OSTRELTIMESCALE", "0.25");
  const std::string id = f.sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         f.controller->getAttribute("name") +
                                         "\" test=\"cmdDebugger\" commandOptions=\"extBPLEDBlinking\" retries=\"0\"/></diagRun>");
  // The host is found first: a status query on a loaded machine may outlast the lit request.
  std::string host;
  ASSERT_TRUE(agenttest::eventually([&] {
    host = f.sandbox.status(id).getValue("processStatus/@processID");
    return !host.empty();
  }, std::chrono::seconds(60)));
  ASSERT_TRUE(agenttest::eventually(identityLit, std::chrono::seconds(60)));
  ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
  f.sandbox.waitForEnd(id);
  f.sandbox.result(id);
  EXPECT_TRUE(identityLit());
  f.sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  f.identify();
  EXPECT_FALSE(identityLit());
  for (const auto& file : fs::directory_iterator(f.sandbox.writeDir()))
    EXPECT_NE(file.path().filename().string().rfind("diskbench.", 0), 0u) << file.path();
  f.sandbox.expectNothingLeft();
}

}  // namespace
