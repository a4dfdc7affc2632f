#include "tc/memory/tests/memledpaneltest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/process/named_lock.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "tc/framework/run/heldelsewhere.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Function 1 of a bus-0 device whose LED register (8Ah) holds `value`.
std::string tesmoraFunction(int device, int value) {
  std::string config;
  for (int i = 0; i < 0x90; ++i) config += formatString("%02X ", i == 0 ? 0x86 : i == 1 ? 0x80 : i == 0x8A ? value : 0);
  return formatString("<function bus='0' device='%d' function='1' config='%s'/>", device, config.c_str());
}

// The Kelbric panel's four ports, each latched with its own value.
const std::string kelbricPorts =
    "<ioPorts><port address='0xC00' value='0x11' latched='1'/><port address='0xC01' value='0x22' latched='1'/>"
    "<port address='0xC02' value='0x33' latched='1'/><port address='0xC03' value='0x44' latched='1'/></ioPorts>";
const std::string kelbric = "<APPARATUS name='memoryLedPanel' type='KelbricLedPanel'/>";
const std::string tesmora = "<APPARATUS name='memoryLedPanel' type='TesmoraLedPanel'/>";

// The operator counts what the panel showed since the last question from the driver's write log: the
// writes that mark one flash (or one run of the sequence) of the colour asked about.
struct CountingOperator {
  // The marking write of each colour's flash and sequence on each kind of panel.
  static std::string marker(bool tesmoraPanel, bool sequential, const std::string& question) {
    const bool green = question.find("Green") != std::string::npos;
    if (!tesmoraPanel) return sequential ? "port c00 1" : "port c00 ff";
    if (sequential) return green ? "pci 0 b 1 8a 91" : "pci 0 b 1 8a a2";
    return green ? "pci 0 b 1 8a 93" : "pci 0 b 1 8a aa";
  }
  int answer(const operatorfixture::Question& q) {
    const std::vector<std::string> writes = platform::recordedDriverWrites();
    int count = 0;
    for (std::size_t i = seen; i < writes.size(); ++i) count += writes[i] == marker(tesmoraPanel, sequential, q.text);
    seen = writes.size();
    counts.push_back(count);
    return count - 1 + offsetOf(counts.size());
  }
  int offsetOf(std::size_t question) const { return question == wrongAt ? 1 : 0; }

  bool tesmoraPanel = false, sequential = false;
  std::size_t wrongAt = 0;  // the question (from 1) answered one too many; 0: none
  std::size_t seen = 0;
  std::vector<int> counts;
};

class MemoryLedPanel : public ::testing::Test {
 protected:
  void describe(const std::string& machine, const std::string& entries) {
    rig.reset();
    rig = std::make_unique<ramtest::Rig>(ramtest::machineWith("", "<kernelDriver recordWrites='1'/>" + machine), entries);
  }
  static std::string ports() {
    std::string text;
    for (std::uint32_t port = 0xC00; port <= 0xC03; ++port) text += formatString("%02X ", IoportInByte(port));
    return text;
  }
  static std::string registers() {
    std::string text;
    for (int device : {9, 11, 13, 15}) text += formatString("%02X ", dvmGetPciConfigBYTE(0, device, 1, 0x8A));
    return text;
  }
  std::unique_ptr<ramtest::Rig> rig;
};

TEST_F(MemoryLedPanel, TheOperatorsCountOfEachColourPassesAndThePanelsGetTheirContentsBack) {
  const std::string twoTesmoras = "<pci>" + tesmoraFunction(11, 0x05) + tesmoraFunction(15, 0x07) + "</pci>";
  const struct {
    const char* name;
    std::string machine, entries, command;
    bool tesmoraPanel, sequential;
    std::size_t wrongAt;
    std::string outcome, colours, ports, registers;
  } cases[] = {
      {"Kelbric, flashing", kelbricPorts, kelbric, "<test maxCycles='2' onDuration='100'/>", false, false, 0, "passed",
       "Amber ", "11 22 33 44 ", "FF FF FF FF "},
      {"Kelbric, in sequence", kelbricPorts, kelbric, "<test ledPattern='sequentialLedPattern' maxCycles='3' onDuration='100'/>",
       false, true, 0, "passed", "Amber ", "11 22 33 44 ", "FF FF FF FF "},
      {"two Tesmora panels, flashing", twoTesmoras, tesmora, "<test maxCycles='2' onDuration='100'/>", true, false, 0,
       "passed", "Green Amber ", "FF FF FF FF ", "FF 05 FF 07 "},
      {"two Tesmora panels, in sequence", twoTesmoras, tesmora,
       "<test ledPattern='sequentialLedPattern' maxCycles='2' onDuration='100'/>", true, true, 0, "passed",
       "Green Amber ", "FF FF FF FF ", "FF 05 FF 07 "},
      {"a wrong count for the second colour", twoTesmoras, tesmora, "<test maxCycles='2' onDuration='100'/>", true,
       false, 2, "Memory LEDs failed to illuminate the correct number of times ||", "Green Amber ", "FF FF FF FF ",
       "FF 05 FF 07 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.machine, c.entries);
    CountingOperator counter;
    counter.tesmoraPanel = c.tesmoraPanel, counter.sequential = c.sequential, counter.wrongAt = c.wrongAt;
    // Every second question asks for the count; the others wait for OK.
    std::size_t asked = 0;
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>(), [&](const operatorfixture::Question& q) {
      return ++asked % 2 ? 0 : counter.answer(q);
    });
    MemoryLedPanelTest test(&rig->device);
    EXPECT_EQ(ramtest::outcomeOf(test, c.command), c.outcome);
    std::string colours;
    for (const operatorfixture::Question& q : operatorAnswers.asked())
      if (q.text.rfind("How many times did the ", 0) == 0) colours += q.text.substr(23, q.text.find(' ', 23) - 23) + " ";
    EXPECT_EQ(colours, c.colours);
    ASSERT_GE(operatorAnswers.asked().size(), 2u);
    const std::vector<std::string> buttons = operatorAnswers.asked()[1].buttons;
    EXPECT_EQ(buttons.back(), "Fail");
    EXPECT_EQ(buttons.size(), std::stoul(c.command.substr(c.command.find("maxCycles='") + 11)) + 1);
    for (int count : counter.counts) {
      EXPECT_GE(count, 1);
      EXPECT_LE(static_cast<std::size_t>(count), buttons.size() - 1);
    }
    EXPECT_EQ(ports(), c.ports);
    EXPECT_EQ(registers(), c.registers);
  }
}

// A run canceled at the first question gets an empty answer, which reads as "OK": no LED is lit for it,
// and the panel gets its contents back.
TEST_F(MemoryLedPanel, ARunCanceledAtItsFirstQuestionLightsNothing) {
  describe(kelbricPorts, kelbric);
  MemoryLedPanelTest test(&rig->device);
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  operatorAnswers.onQuestion = [&] { test.Cancel(); };
  const std::size_t before = platform::recordedDriverWrites().size();
  EXPECT_EQ(ramtest::outcomeOf(test, "<test maxCycles='2' onDuration='100'/>"), "failed");
  EXPECT_EQ(operatorAnswers.asked().size(), 1u);
  const std::vector<std::string> writes = platform::recordedDriverWrites();
  EXPECT_EQ(std::count(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end(), std::string("port c00 ff")), 0)
      << "the LEDs flashed after the canceled question";
  EXPECT_EQ(ports(), "11 22 33 44 ");
}

// Two runs at once would leave the panel dark: the second would save the zeros the first left between
// its flashes as the panel's contents and write them back after the first had restored them. A run
// holds its device across processes, and one that finds it held asks nothing and writes nothing.
TEST_F(MemoryLedPanel, ARunFindingItsDeviceHeldElsewhereWritesNothing) {
  describe(kelbricPorts, kelbric);
  MemoryLedPanelTest test(&rig->device);
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &rig->device));
  const std::size_t before = platform::recordedDriverWrites().size();
  XmlObject command("<runTest device=\"memory0\" test=\"ledPanelTest\" retries=\"0\"/>");
  XmlObject result(test.Run(command));
  EXPECT_EQ(result.getAttribute("currentState"), "failed");
  const XmlObject* error = result.selectNode("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Device in use");
  EXPECT_TRUE(operatorAnswers.asked().empty());
  EXPECT_EQ(platform::recordedDriverWrites().size(), before);
  EXPECT_EQ(ports(), "11 22 33 44 ");
}

// A host killed at a question leaves the panels dark: what they showed waits in the write directory
// meanwhile, and the next run puts that back before it saves what they show, rather than saving the dark
// panels as their contents and writing them back for good.
TEST_F(MemoryLedPanel, TheNextRunPutsBackWhatAKilledHostLeftDark) {
  const std::string twoTesmoras = "<pci>" + tesmoraFunction(11, 0x05) + tesmoraFunction(15, 0x07) + "</pci>";
  const struct {
    const char* name;
    std::string machine, entries;
    const char* kept;
    std::function<void()> darken;
    std::function<std::string()> shown;
    const char* found;
  } cases[] = {
      {"Kelbric", kelbricPorts, kelbric, "kelbric 11 22 33 44\n",
       [] { for (std::uint32_t port = 0xC00; port <= 0xC03; ++port) IoportOutByte(port, 0); }, ports,
       "11 22 33 44 "},
      {"two Tesmora panels", twoTesmoras, tesmora, "tesmora11 05\ntesmora15 07\n",
       [] { for (int device : {11, 15}) dvmSetPciConfigBYTE(0, device, 1, 0x8A, 0); }, registers, "FF 05 FF 07 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.machine, c.entries);
    const std::string file = platform::currentWriteDirectory() + "/rambench.ledpanels";
    std::string keptAtQuestion;
    {
      MemoryLedPanelTest test(&rig->device);
      operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
      operatorAnswers.onQuestion = [&] {
        platform::readFile(file, keptAtQuestion);
        test.Cancel();
      };
      ramtest::outcomeOf(test, "<test maxCycles='2' onDuration='100'/>");
    }
    EXPECT_EQ(keptAtQuestion, c.kept);
    EXPECT_FALSE(platform::fileExists(file)) << "kept after the run";
    // What the killed host left: the panels dark, and what they showed.
    c.darken();
    ASSERT_TRUE(platform::writeFileAtomic(file, keptAtQuestion, 0600, false));
    MemoryLedPanelTest test(&rig->device);
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    operatorAnswers.onQuestion = [&] { test.Cancel(); };
    ramtest::outcomeOf(test, "<test maxCycles='2' onDuration='100'/>");
    EXPECT_EQ(c.shown(), c.found);
    EXPECT_FALSE(platform::fileExists(file));
  }
}

// The identification puts back what a killed host left kept, not only the next run of the test, so the
// panels no longer stay dark through every identification until the test comes again; while another
// process holds the device (a live run's dark panels), it leaves them to that run.
TEST_F(MemoryLedPanel, TheIdentificationPutsBackWhatAKilledHostLeftDarkUnlessARunHoldsIt) {
  describe(kelbricPorts, kelbric);
  const std::string file = platform::currentWriteDirectory() + "/rambench.ledpanels";
  for (std::uint32_t port = 0xC00; port <= 0xC03; ++port) IoportOutByte(port, 0);
  ASSERT_TRUE(platform::writeFileAtomic(file, "kelbric 11 22 33 44\n", 0600, false));
  {
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &rig->device));
    PutBackLedPanelsAKilledRunLeft(&rig->device);
    EXPECT_EQ(ports(), "00 00 00 00 ");
    EXPECT_TRUE(platform::fileExists(file));
  }
  PutBackLedPanelsAKilledRunLeft(&rig->device);
  EXPECT_EQ(ports(), "11 22 33 44 ");
  EXPECT_FALSE(platform::fileExists(file));
  // Nothing kept: nothing is written.
  for (std::uint32_t port = 0xC00; port <= 0xC03; ++port) IoportOutByte(port, 0x55);
  const std::size_t before = platform::recordedDriverWrites().size();
  PutBackLedPanelsAKilledRunLeft(&rig->device);
  EXPECT_EQ(platform::recordedDriverWrites().size(), before);
  EXPECT_EQ(ports(), "55 55 55 55 ");
}

// Canceled at the count question, the empty answer reads as one flash: the run ends there unjudged, with
// the panels' contents back, rather than failing the LEDs on a count nobody gave.
TEST_F(MemoryLedPanel, ARunCanceledAtTheCountQuestionEndsUnjudged) {
  const std::string twoTesmoras = "<pci>" + tesmoraFunction(11, 0x05) + tesmoraFunction(15, 0x07) + "</pci>";
  for (int run = 0; run < 4; ++run) {
    describe(twoTesmoras, tesmora);
    MemoryLedPanelTest test(&rig->device);
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    operatorAnswers.onQuestion = [&] {
      if (operatorAnswers.questions.size() == 2) test.Cancel();
    };
    EXPECT_EQ(ramtest::outcomeOf(test, "<test maxCycles='10' onDuration='100'/>"), "failed");
    EXPECT_EQ(operatorAnswers.asked().size(), 2u);
    EXPECT_EQ(registers(), "FF 05 FF 07 ");
  }
}

TEST_F(MemoryLedPanel, FailOrNoPanelFailsAndEveryRegisterWriteIsStrobed) {
  describe(kelbricPorts, kelbric);
  {
    MemoryLedPanelTest test(&rig->device);
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    operatorAnswers.answers = {0, 5};  // OK, then "Fail" of the default five cycles
    EXPECT_EQ(ramtest::outcomeOf(test), "Memory LEDs failed to illuminate the correct number of times ||");
    EXPECT_EQ(operatorAnswers.asked().at(0).text,
              "Prepare to count the number of times the Amber memory LEDs flash. Test will start 3 seconds after "
              "clicking OK.");
    EXPECT_EQ(operatorAnswers.asked().at(1).buttons, (std::vector<std::string>{"1", "2", "3", "4", "5", "Fail"}));
    EXPECT_EQ(ports(), "11 22 33 44 ");
  }
  for (const std::string& entries : {std::string(), tesmora, std::string("<APPARATUS name='memoryLedPanel' type='Other'/>")}) {
    describe(kelbricPorts, entries);
    MemoryLedPanelTest test(&rig->device);
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    EXPECT_EQ(ramtest::outcomeOf(test), "Memory LED Panel Test not supported on this system ||") << entries;
    EXPECT_TRUE(operatorAnswers.asked().empty());
  }

  describe("<pci>" + tesmoraFunction(11, 0x05) + "</pci>", tesmora);
  std::vector<std::unique_ptr<::MemoryLedPanel>> panels = TesmoraLedPanel::FindPanels();
  ASSERT_EQ(panels.size(), 1u);
  const std::size_t before = platform::recordedDriverWrites().size();
  static_cast<TesmoraLedPanel&>(*panels[0]).WriteRegister(0x13);
  const std::vector<std::string> writes = platform::recordedDriverWrites();
  EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
            (std::vector<std::string>{"pci 0 b 1 8a 13", "pci 0 b 1 8a 93", "pci 0 b 1 8a 13"}));
}

// Offered in factory mode: always in the catalog, in identification where a panel is found.
TEST_F(MemoryLedPanel, FactoryIdentificationOffersTheTestWhereAPanelIsFound) {
  for (const std::string& entries : {kelbric, std::string()}) {
    describe(kelbricPorts, entries);
    EXPECT_EQ(rig->identify().selectNode("test[@name='ledPanelTest']"), nullptr);
    ramtest::Rig::setFactory(true);
    EXPECT_EQ(rig->identify().selectNode("test[@name='ledPanelTest']") != nullptr, !entries.empty()) << entries;
    XmlObject catalog;
    catalog.setName("device");
    rig->device.DoID(catalog, true);
    EXPECT_NE(catalog.selectNode("test[@name='ledPanelTest']"), nullptr);
  }
}

}  // namespace
