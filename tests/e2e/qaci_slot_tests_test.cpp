// The drive-slot tests of the default machine's array controller, run through the agent by an operator
// who answers as a front end does from what the machine shows: the direction of the running light from
// the LED log, the bays as the operator's hands fill and empty them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "platform/storage/storage_sim.h"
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

// The colour test of one job lights every slot for its question; a second job's slot LED test beside it
// lit the slots under that question and set them back to normal under it. It finds the controller in
// use by the first job's host and asks and lights nothing.
TEST(QaciSlotRuns, ASecondJobsSlotLedTestFindsTheControllerInUseByTheFirst) {
  SlotRig rig("qacislothold");
  ASSERT_FALSE(rig.device.empty());
  ASSERT_NE(rig.processor, nullptr);
  const std::string first =
      rig.sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + rig.device +
                        "\" test=\"ColorLEDTest\" retries=\"0\"/></diagRun>");
  xml::XmlDocument last;
  ASSERT_TRUE(agenttest::eventually([&] {
    last = rig.sandbox.status(first);
    return !last.getValue("processStatus/diagPrompt/@promptID").empty();
  })) << last.toString();
  const std::size_t lit = rig.slotLeds(0).size();
  std::vector<std::string> asked;
  xml::XmlDocument second = rig.run("BlinkLEDTest", "MaximumBlinks=\"1\" BlinkInterval=\"0\"",
                                    [](const std::string&, const std::vector<std::string>&) { return "0"; }, asked);
  EXPECT_EQ(stateOf(second), "failed");
  EXPECT_NE(second.toString().find(rig.device + ": device in use by process "), std::string::npos)
      << second.toString();
  EXPECT_TRUE(asked.empty()) << asked.front();
  EXPECT_EQ(rig.slotLeds(0).size(), lit);
  rig.sandbox.cancel(first);
  EXPECT_EQ(rig.sandbox.waitForEnd(first).getAttribute("state"), "canceled");
  rig.sandbox.result(first);
  rig.sandbox.expectNothingLeft();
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

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const memberBlob = "storage/laci-r1.img";
constexpr std::uint64_t erased = 1024, kept = 1024;  // the catalog's default range, and after it

// The erase through the agent on the controller whose drives carry a blob, as a dump of each drive's
// store held to cmp shows it: the free drive's range comes back as zeros and the rest equals the blob;
// the volumes' members stay the blob whole (none of their volumes is known not to be the system's); a WRITE
// refused on the free drive fails the run and leaves its blocks from the refused one as they were.
TEST(QaciSlotRuns, TheEraseZeroesTheFreeDrivesRangeAndLeavesTheRestTheBlobs) {
  const struct {
    const char* what;
    bool writeFault;  // on the free drive (1:5, bay 6, slot 5), at block 2
    const char* state;
  } cases[] = {
      {"every write taken", false, "passed"},
      {"a write refused", true, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlotRig rig("qacislotserase", [&](xml::XmlDocument& description) {
      for (xml::XmlElement* t : description.selectElements("storage/controller[@port='6']/target")) {
        if (t->getAttribute("type") != "disk") continue;
        t->setAttribute("mediaFile", memberBlob);
        if (c.writeFault && t->getAttribute("bus") == "1" && t->getAttribute("target") == "5") {
          xml::XmlElement fault("fault");
          fault.setAttribute("command", "0x2A");
          fault.setAttribute("lba", "2");
          fault.setAttribute("count", "1");
          fault.setAttribute("sense", "3 0c 0");
          t->appendElement(fault);
        }
      }
    });
    ASSERT_FALSE(rig.device.empty());
    std::vector<std::string> asked;
    // The catalog's defaults, as the front end sends them.
    xml::XmlDocument result = rig.run("ScsiEraseConfigTest", "StartingSector=\"0\" TransferLength=\"1024\"",
                                      [](auto&, auto&) { return std::string(); }, asked);
    EXPECT_EQ(stateOf(result), c.state) << result.toString();
    EXPECT_TRUE(asked.empty());
    if (c.writeFault) {
      EXPECT_EQ(result.getValue("diagOutput/testResult/error/@caption"), "Failed to erase the array configuration");
      EXPECT_NE(result.toString().find("A write failed on the drives in slots 5"), std::string::npos)
          << result.toString();
    }
    const fs::path blob = fs::path(rig.machine) / memberBlob;
    const fs::path scratch = rig.sandbox.root() / "scratch";
    int drives = 0;
    for (const platform::StorageTarget& t : rig.tree->targets) {
      if (t.port != 6 || t.type != platform::StorageTargetType::Disk || t.arrayVolume) continue;
      SCOPED_TRACE(t.key());
      ++drives;
      // Every drive but the free one at 1:5 is a member of one of the two volumes.
      const bool member = !(t.bus == 1 && t.target == 5);
      std::vector<std::uint8_t> blocks((erased + kept) * 512);
      ASSERT_TRUE(platform::sim::readStoreBlocks(t, 0, erased + kept, blocks.data()));
      const fs::path dump = scratch / ("drive-" + std::to_string(drives) + ".img");
      agenttest::writeWholeFile(dump, std::string(blocks.begin(), blocks.end()));
      // Up to the refused block on the faulty drive, the whole range on the other free ones.
      const std::uint64_t zeros = member ? 0 : c.writeFault ? 2 : erased;
      if (member) {
        EXPECT_NE(result.toString().find(formatString("Drive in slot %u holds a volume the system uses: left untouched",
                                                      t.bay - 1u)),
                  std::string::npos);
      }
      if (zeros) {
        const std::string range = "cmp -s -n " + std::to_string(zeros * 512) + " " + dump.string() + " /dev/zero";
        EXPECT_EQ(std::system(range.c_str()), 0) << range;
      }
      const std::string skip = std::to_string(zeros * 512);
      const std::string rest = "cmp -s -i " + skip + ":" + skip + " -n " +
                               std::to_string((erased + kept - zeros) * 512) + " " + dump.string() + " " +
                               blob.string();
      EXPECT_EQ(std::system(rest.c_str()), 0) << rest;
    }
    EXPECT_EQ(drives, 6);
    rig.sandbox.expectNothingLeft();
  }
}

// A host killed at the colour question leaves every occupied slot (0 to 5) lit; the controller's next
// identification sets them back to normal, only LED 1 on.
TEST(QaciSlotRuns, TheSlotsAHostKilledAtTheColourQuestionLeftLitAreSetBackByTheNextIdentification) {
  SlotRig rig("qacislotkilled");
  ASSERT_FALSE(rig.device.empty());
  ASSERT_NE(rig.processor, nullptr);
  ASSERT_TRUE(rig.runKilledAtQuestion("ColorLEDTest"));
  const auto last = [&](int slot) {
    const std::vector<std::uint32_t> values = rig.slotLeds(slot);
    return values.empty() ? 0u : values.back();
  };
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(last(slot), 0x070707u) << slot;
  rig.sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(last(slot), 0x000700u) << slot;
  rig.sandbox.expectNothingLeft();
}

// A host killed while a slot blinks leaves that slot lit; the controller's next identification sets it
// back to normal, only LED 1 on.
TEST(QaciSlotRuns, TheSlotAHostKilledWhileItBlinkedIsSetBackByTheNextIdentification) {
  SlotRig rig("qacislotblinkkilled");
  ASSERT_FALSE(rig.device.empty());
  ASSERT_NE(rig.processor, nullptr);
  const std::string id = rig.sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + rig.device +
      "\" test=\"BlinkLEDTest\" retries=\"0\" MaximumBlinks=\"100000\" BlinkInterval=\"1\"/></diagRun>");
  const auto last = [&](int slot) {
    const std::vector<std::uint32_t> values = rig.slotLeds(slot);
    return values.empty() ? 0u : values.back();
  };
  std::vector<std::string> asked;
  bool killed = false;
  runWithOperator(
      rig.sandbox, id,
      [&](const std::string& text, const std::vector<std::string>&) -> std::string {
        return text.rfind("LED on Slot 0", 0) == 0 ? "0" : noAnswer;
      },
      asked, [&] {
        if (killed || last(0) == 0u || last(0) == 0x000700u) return;
        const std::string host = rig.sandbox.status(id).getValue("processStatus/@processID");
        if (!host.empty()) killed = ::kill(std::stoi(host), SIGKILL) == 0;
      });
  rig.sandbox.result(id);
  ASSERT_TRUE(killed) << "the slot never blinked";
  EXPECT_NE(last(0), 0x000700u);
  rig.sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(last(0), 0x000700u);
  rig.sandbox.expectNothingLeft();
}

}  // namespace
