// The drive-slot tests of the default machine's array controller, run through the agent by an operator
// who answers as a front end does from what the machine shows: the direction of the running light from
// the LED log, the bays as the operator's hands fill and empty them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fileutils.h"
#include "common/xmlobject.h"
#include "platform/sim/storage_sim.h"
#include "qaci_slot_rig.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Which way the light last ran on a slot: the last three single LEDs lit in a row.
std::string lastRun(const SlotRig& rig, int slot) {
  std::vector<int> lit;
  for (std::uint32_t value : rig.slotLeds(slot))
    lit.push_back(value == 0x070000 ? 0 : value == 0x000700 ? 1 : value == 0x000007 ? 2 : -1);
  std::string ran = "none";
  for (std::size_t n = 3; n <= lit.size(); ++n) {
    if (lit[n - 3] == 0 && lit[n - 2] == 1 && lit[n - 1] == 2) ran = "(L)eft";
    if (lit[n - 3] == 2 && lit[n - 2] == 1 && lit[n - 1] == 0) ran = "(R)ight";
  }
  return ran;
}

int slotIn(const std::string& text) { return std::stoi(text.substr(text.find("Slot ") + 5)); }

// The answer naming the direction the LED log shows passes; the other one fails at the first slot.
TEST(QaciSlotRuns, TheBlinkTestPassesTheDirectionTheLogShows) {
  for (bool truthful : {true, false}) {
    SCOPED_TRACE(truthful);
    SlotRig rig("qacislotblink");
    ASSERT_FALSE(rig.device.empty());
    ASSERT_NE(rig.processor, nullptr);
    std::vector<std::string> asked;
    int slot = -1;
    xml::XmlDocument result = rig.run(
        "BlinkLEDTest", "MaximumBlinks=\"1\" BlinkInterval=\"0\"",
        [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
          if (text.rfind("LED on Slot", 0) == 0) {
            slot = slotIn(text);
            return "0";
          }
          const std::string ran = lastRun(rig, slot);
          for (std::size_t b = 0; b < 2 && b < buttons.size(); ++b)
            if ((buttons[b] == ran) == truthful) return std::to_string(b);
          return "2";
        },
        asked);
    EXPECT_EQ(stateOf(result), truthful ? "passed" : "failed") << result.toString();
    // Every occupied slot (bays 1-6) when each answer is right; the first only when it is not.
    EXPECT_EQ(asked.size(), truthful ? 12u : 2u);
    if (!truthful) {
      EXPECT_NE(result.toString().find("Blink LED test failed"), std::string::npos);
    }
  }
}

// The insertion test asks for the listed empty bays (7 and 8) until the hand fills them and keeps the
// drives it found under this machine's key; the removal test then asks only for those two, never for a
// drive the file protects, until the hand pulls them.
TEST(QaciSlotRuns, TheHandsFillAndEmptyTheBaysTheTestsAskFor) {
  SlotRig rig("qacislothands");
  ASSERT_FALSE(rig.device.empty());
  ASSERT_NE(rig.processor, nullptr);
  // Listed by the default machine's SMBIOS product name, after another system's entry.
  agenttest::writeWholeFile(rig.sandbox.agentDir() / "slotinsert.xml",
                            "<systems><system key=\"Calvorin Zephyr\"/><system key=\"Calvorin Aster\"><backPlane><Slots>"
                            "<SCSI id=\"6\"/><SCSI id=\"7\"/></Slots></backPlane></system></systems>");
  std::vector<std::string> asked;
  auto hand = [&](bool in) {
    return [&, in](const std::string& text, const std::vector<std::string>&) -> std::string {
      EXPECT_TRUE(platform::sim::setBackplaneBayDrive(*rig.processor, static_cast<std::uint8_t>(slotIn(text)), in));
      return "0";
    };
  };
  xml::XmlDocument inserted = rig.run("ScsiInsertTest", "InputFileLocation=\"slotinsert.xml\"", hand(true), asked);
  EXPECT_EQ(stateOf(inserted), "passed") << inserted.toString();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(slotIn(asked[0]), 6);
  EXPECT_EQ(slotIn(asked[1]), 7);

  XmlObject kept;
  ASSERT_TRUE(kept.loadFromFile((rig.sandbox.writeDir() / "donotremovedrives.xml").string()));
  const XmlObject* system = kept.selectNode("system");
  ASSERT_NE(system, nullptr);
  std::string ids;
  for (const XmlObject* s : kept.selectNodes("system/backPlane/Slots/SCSI")) ids += s->getAttribute("id");
  EXPECT_EQ(ids, "012345");

  agenttest::writeWholeFile(rig.sandbox.agentDir() / "slotremoval.xml",
                            "<systems><system key=\"" + system->getAttribute("key") + "\"><backPlane/></system></systems>");
  asked.clear();
  xml::XmlDocument removed = rig.run("ScsiRemovalTest", "InputFileLocation=\"slotremoval.xml\"", hand(false), asked);
  EXPECT_EQ(stateOf(removed), "passed") << removed.toString();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(slotIn(asked[0]), 6);
  EXPECT_EQ(slotIn(asked[1]), 7);
  rig.sandbox.expectNothingLeft();
}

}  // namespace
