// A chassis the line knows to carry a Selvaric backplane: discovery finds a plain processor behind the
// default machine's array controller, and the component's saved state, written through its own
// persistence, holds the Selvaric backplane on it. The host restores that state for every run; the
// operator answers the LED question from the LEDs the machine shows and types the chassis serial number,
// which the next run, another process, reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"
#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "qaci_slot_rig.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const std::string describedSerial = "SGH8ZZZZ41K2";

// The build's agent's identified state, to which the state writer added the backplane; the
// identification the framework made of it on the machine.
struct SelvaricRig : SlotRig {
  std::string backplane;
  xml::XmlDocument identification;

  explicit SelvaricRig(const char* name) : SlotRig(name, nullptr, Where::builtAgent) {
    const fs::path idFile = sandbox.root() / "scratch" / "selvaric-id.xml";
    const agenttest::RunResult written = agenttest::runProgram(
        (fs::path(OSTREL_TEST_BIN_DIR) / "selvaricstate").string(),
        {(sandbox.writeDir() / "libdiskbench.so.dat").string(), idFile.string()}, "",
        {{"OSTRELMACHINE", machine},
         {"OSTRELWRITEDIR", sandbox.writeDir().string()},
         {"OSTRELTIMESCALE", "0.01"}},
        sandbox.root() / "scratch");
    EXPECT_EQ(written.exitCode, 0) << written.err;
    // The names it added close its output, after the banners the page commands print.
    std::string out = written.out;
    out.erase(out.find_last_not_of('\n') + 1);
    backplane = out.substr(out.find_last_of('\n') + 1);
    if (fs::exists(idFile)) identification.loadFile(idFile.string());
  }

  struct Ran {
    std::string state, caption;
    std::string text;  // the whole error element
    std::vector<std::string> asked;
  };
  Ran runOnBackplane(const std::string& test, const std::string& parameters, const Answerer& answer) {
    Ran ran;
    xml::XmlDocument result = run(test, parameters, answer, ran.asked, backplane);
    ran.state = stateOf(result);
    if (xml::XmlElement* error = result.selectFirst("diagOutput/testResult/error")) {
      ran.caption = error->getAttribute("caption");
      ran.text = error->toString();
    }
    return ran;
  }

  // The serial text the processor keeps now, as this process reads page 93h from the machine state.
  std::string storedSerial() const {
    std::uint8_t page[scsibackplane::serialPageSize] = {};
    platform::sim::ScsiRequest request;
    request.cdb[0] = scsibackplane::receive;
    request.cdb[3] = scsibackplane::serialPage;
    request.cdb[4] = sizeof page;
    request.cdbLength = 6;
    request.direction = storage::dataIn;
    request.data = page;
    request.dataLength = sizeof page;
    const auto reply = platform::sim::backplaneCommand(*tree, *processor, request);
    if (!reply || reply->status != 0) return "(unread)";
    const char* text = reinterpret_cast<const char*>(page + scsibackplane::serialText);
    return std::string(text, strnlen(text, scsibackplane::serialTextSize));
  }
};

std::string property(xml::XmlDocument& document, const std::string& path, const std::string& name) {
  return document.getValue((path.empty() ? "" : path + "/") + "property[@name='" + name + "']/@value", "(none)");
}

// The saved backplane identifies with the chassis sensors its alarm page shows and the serial number its
// page 93h keeps, and carries its three tests; the host restores it from the state, and its alarm page
// test passes on the alarm-free chassis.
TEST(SelvaricState, TheSavedBackplaneIdentifiesWithItsSensorsSerialAndTestsAndComesBackInTheHost) {
  SelvaricRig rig("selvaricid");
  ASSERT_FALSE(rig.device.empty());
  ASSERT_NE(rig.processor, nullptr);
  ASSERT_FALSE(rig.backplane.empty());
  xml::XmlDocument& id = rig.identification;
  EXPECT_EQ(id.getValue("@class"), "Backplane") << id.toString();
  EXPECT_EQ(id.getValue("@name"), rig.backplane);
  EXPECT_EQ(id.getValue("@caption"), "SCSI Backplane Processor");
  EXPECT_EQ(id.selectFirst("error"), nullptr) << id.toString();
  for (const char* sensor : {"Temperature Sensor", "Fan Sensor", "Redundant Power Supply", "Door Sensor"})
    EXPECT_EQ(property(id, "", sensor), "Present") << sensor;
  EXPECT_EQ(id.getValue("structure/@name"), "Chassis Serial Number");
  EXPECT_EQ(property(id, "structure", "Raw Data in Hex"), "53 47 48 38 5A 5A 5A 5A 34 31 4B 32 ");
  EXPECT_EQ(property(id, "structure", "Text"), describedSerial);
  std::vector<std::string> tests;
  for (xml::XmlElement* t : id.selectElements("test")) tests.push_back(t->getAttribute("name"));
  EXPECT_EQ(tests, (std::vector<std::string>{"LEDTest", "AlarmPageTest", "ChassisSerialNumberTest"}));

  // The state is the component's own stream: the class names the registry makes again.
  const std::string state = agenttest::readWholeFile(rig.sandbox.writeDir() / "libdiskbench.so.dat");
  for (const char* kept : {"StorageTestComponent", "QaciDevice", "SelvaricBackplane", "LEDTest", "AlarmPageTest",
                           "ChassisSerialNumberTest"})
    EXPECT_NE(state.find(kept), std::string::npos) << kept;

  const SelvaricRig::Ran alarm = rig.runOnBackplane("AlarmPageTest", "", [](auto&, auto&) { return std::string(); });
  EXPECT_EQ(alarm.state, "passed") << alarm.caption;
  EXPECT_TRUE(alarm.asked.empty());
  rig.sandbox.expectNothingLeft();
}

// The operator names what the installed drives' LEDs show while the question is up: that answer passes,
// the other pattern fails, and the fail button cancels; the LEDs end off each time, and the empty bays'
// LEDs are never touched.
TEST(SelvaricState, TheLedTestPassesThePatternTheLedsShow) {
  SelvaricRig rig("selvaricled");
  ASSERT_FALSE(rig.backplane.empty());
  ASSERT_NE(rig.processor, nullptr);
  enum Answer { shown, other, failButton };
  const struct {
    Answer answer;
    const char* state;
    const char* caption;
  } cases[] = {
      {shown, "passed", ""},
      {other, "failed", "LED test failed"},
      {failButton, "failed", "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<std::uint32_t> atPrompt;
    const SelvaricRig::Ran ran = rig.runOnBackplane(
        "LEDTest", "", [&](const std::string&, const std::vector<std::string>& buttons) -> std::string {
          for (int slot = 0; slot < 6; ++slot) {
            const std::vector<std::uint32_t> values = rig.slotLeds(slot);
            atPrompt.push_back(values.empty() ? 0xFFFFFFFF : values.back());
          }
          EXPECT_EQ(buttons, (std::vector<std::string>{"Drive LEDs Blinking", "Drive LEDs Solid On",
                                                       "Fail -- LEDs are wrong!"}));
          const int blinking = atPrompt[0] == 0x030303 ? 0 : atPrompt[0] == 0x070707 ? 1 : -1;
          EXPECT_NE(blinking, -1) << std::hex << atPrompt[0];
          if (c.answer == failButton) return "2";
          return std::to_string(c.answer == shown ? blinking : 1 - blinking);
        });
    EXPECT_EQ(ran.state, c.state) << ran.caption;
    EXPECT_EQ(ran.caption, c.caption);
    EXPECT_EQ(ran.asked, (std::vector<std::string>{"Are the LEDs On Installed Drives Blinking or On Solid?"}));
    // Every installed drive's slot showed the one pattern.
    ASSERT_EQ(atPrompt.size(), 6u);
    for (std::uint32_t value : atPrompt) EXPECT_EQ(value, atPrompt[0]);
    for (int slot = 0; slot < 6; ++slot) {
      const std::vector<std::uint32_t> values = rig.slotLeds(slot);
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values.back(), 0u) << "slot " << slot;
    }
    for (int slot : {6, 7}) EXPECT_TRUE(rig.slotLeds(slot).empty()) << "slot " << slot;
  }
  rig.sandbox.expectNothingLeft();
}

// A serial number written by one run is what the next runs, each its own host, read back: verified,
// compared with the line's assembly code, and kept when a number past the page is refused.
TEST(SelvaricState, AWrittenSerialNumberIsReadBackByTheNextRuns) {
  SelvaricRig rig("selvaricserial");
  ASSERT_FALSE(rig.backplane.empty());
  ASSERT_NE(rig.processor, nullptr);
  ASSERT_EQ(rig.storedSerial(), describedSerial);
  const std::string newSerial = "SGH9ZZZZ77Q1";
  const struct {
    const char* what;
    std::string parameters;
    std::string answer;  // typed at the prompt; none asked when empty
    const char* state;
    const char* caption;
    const char* text;
    std::string stored;  // after the run
  } cases[] = {
      {"written", "chassisSerNumOptions=\"Write and Verify\" snDigits=\"12\"", newSerial, "passed", "", "", newSerial},
      {"verified in the next host", "chassisSerNumOptions=\"Verify\" snDigits=\"12\"", newSerial, "passed", "", "",
       newSerial},
      {"the old one no longer verifies", "chassisSerNumOptions=\"Verify\" snDigits=\"12\"", describedSerial, "failed",
       "Failed to verify chassis serial number", "", newSerial},
      {"its assembly code read back", "chassisSerNumOptions=\"No Prompt\" InternalAssemblyCode=\"ZZZZ\"", "", "passed",
       "", "", newSerial},
      {"another line's code", "chassisSerNumOptions=\"No Prompt\" InternalAssemblyCode=\"AB12\"", "", "failed",
       "Failed to verify chassis serial number", "Config code mismatch -- actual=ZZZZ, expected=AB12", newSerial},
      // More digits than the catalog allows: refused before the operator is asked or the page is sent.
      {"past the page: refused unsent", "chassisSerNumOptions=\"Write and Verify\" snDigits=\"31\"", "", "failed",
       "Parameter outside acceptable range", "Parameter snDigits: You entered 31", newSerial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SelvaricRig::Ran ran = rig.runOnBackplane(
        "ChassisSerialNumberTest", c.parameters,
        [&](const std::string&, const std::vector<std::string>&) { return c.answer; });
    EXPECT_EQ(ran.state, c.state) << ran.caption << ran.text;
    EXPECT_EQ(ran.caption, c.caption);
    if (*c.text) {
      EXPECT_NE(ran.text.find(c.text), std::string::npos) << ran.text;
    }
    EXPECT_EQ(ran.asked, c.answer.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{"Please Enter Chassis Serial Number?"});
    EXPECT_EQ(rig.storedSerial(), c.stored);
  }
  rig.sandbox.expectNothingLeft();
}

// A host killed at the LED question leaves the installed drives' LEDs in the pattern; the next
// identification, which finds a plain processor there again, switches them off, and a second one finds
// nothing more to do.
TEST(SelvaricState, TheLedsAHostKilledAtTheLedQuestionLeftLitAreSwitchedOffByTheNextIdentification) {
  SelvaricRig rig("selvaricledkilled");
  ASSERT_FALSE(rig.backplane.empty());
  ASSERT_NE(rig.processor, nullptr);
  ASSERT_TRUE(rig.runKilledAtQuestion("LEDTest", rig.backplane));
  const auto last = [&](int slot) {
    const std::vector<std::uint32_t> values = rig.slotLeds(slot);
    return values.empty() ? 0xFFFFFFFFu : values.back();
  };
  const std::uint32_t shown = last(0);
  EXPECT_TRUE(shown == 0x030303u || shown == 0x070707u) << std::hex << shown;
  for (int slot = 1; slot < 6; ++slot) EXPECT_EQ(last(slot), shown) << slot;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    rig.sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    for (int slot = 0; slot < 6; ++slot) {
      EXPECT_EQ(last(slot), 0u) << slot;
      // The first identification switched each off once; the second sent nothing.
      EXPECT_EQ(rig.slotLeds(slot).size(), 2u) << slot;
    }
    for (int slot : {6, 7}) EXPECT_TRUE(rig.slotLeds(slot).empty()) << "slot " << slot;
  }
  rig.sandbox.expectNothingLeft();
}

}  // namespace
