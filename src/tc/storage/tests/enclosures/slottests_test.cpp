#include "tc/storage/tests/enclosures/slottests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "vm/hardware/sysconf.h"

namespace {

// The default machine's array controller (port 6): its backplane processor at 1:8 has eight slots, the
// disks of bays 1-6 in slots 0-5, bays 7 and 8 empty.
struct DefaultController {
  storagetest::BuiltDefaultMachine machine;
  std::unique_ptr<QaciDevice> controller = std::make_unique<QaciDevice>(6, "QACI");

  static const platform::StorageTarget& processor() {
    for (const platform::StorageTarget& t : platform::machineStorage()->targets)
      if (t.port == 6 && t.type == platform::StorageTargetType::Processor) return t;
    throw std::runtime_error("no processor");
  }
  // The slot's three LED fields as the processor keeps them.
  std::vector<int> leds(std::uint8_t slot) {
    int count = 0, index = -1;
    EXPECT_TRUE(controller->FindBackplaneProcessor(&count, &index));
    std::uint8_t page[8] = {};
    EXPECT_EQ(controller->ReadBackplanePage(index, slot, page, sizeof page), 0);
    return {page[3] & 7, page[4] & 7, page[5] & 7};
  }
};

// The tests without their pauses, which are recorded.
template <class T>
struct Quick : T {
  using T::T;
  std::vector<std::uint32_t> pauses;
  void Pause(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }
};

XmlObject run(::Test& test, const std::string& attributes = "") {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  return XmlObject(test.Run(command));
}

std::string stateOf(const XmlObject& result) { return result.getAttribute("currentState"); }

std::string errors(const XmlObject& result) {
  std::string text;
  for (const XmlObject* e : result.selectNodes("error")) text += e->getAttribute("caption") + "|" + e->getText() + ";";
  return text;
}

const std::vector<int> normal{0, 7, 0};

// Which way the light last ran on a slot, from the LED log: the lit LED of each change in order.
// The normal state (only LED 1 on) ends each slot's run.
std::string lastRun(std::uint8_t slot) {
  const std::string where = "backplane " + DefaultController::processor().key() + formatString(" slot-%02x", slot);
  std::vector<int> lit;
  for (std::uint32_t value : platform::ledValues(where)) {
    if (value == 0x070000) lit.push_back(0);
    else if (value == 0x000700) lit.push_back(1);
    else if (value == 0x000007) lit.push_back(2);
    else lit.push_back(-1);
  }
  std::string ran = "none";
  for (std::size_t n = 3; n <= lit.size(); ++n) {
    if (lit[n - 3] == 0 && lit[n - 2] == 1 && lit[n - 1] == 2) ran = "left";
    if (lit[n - 3] == 2 && lit[n - 2] == 1 && lit[n - 1] == 0) ran = "right";
  }
  return ran;
}

TEST(QaciSlotTests, WithoutAControllerEachFailsClearly) {
  testsupport::TempWriteDir write;
  std::vector<std::unique_ptr<::Test>> tests;
  tests.emplace_back(new Quick<BlinkLEDTest>(nullptr));
  tests.emplace_back(new Quick<LEDColorTest>(nullptr));
  tests.emplace_back(new Quick<ScsiInsertTest>(nullptr));
  tests.emplace_back(new Quick<ScsiRemovalTest>(nullptr));
  tests.emplace_back(new Quick<ScsiBusSpeedTest>(nullptr));
  tests.emplace_back(new Quick<ScsiEraseConfigTest>(nullptr));
  for (auto& test : tests) {
    SCOPED_TRACE(test->GetClassName());
    // The framework refuses a run without a device; the body itself names what is missing.
    XmlObject command("<runTest/>");
    try {
      test->DoRun(command);
      ADD_FAILURE() << "ran";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "Backplane or Controller not supported");
    }
  }
}

// The catalog: the flags the six share, the erase test destructive, the parameters in order.
TEST(QaciSlotTests, TheCatalogEntries) {
  const struct {
    std::unique_ptr<::Test> test;
    const char* parameters;
    const char* destructive;
  } cases[] = {
      {std::make_unique<BlinkLEDTest>(), "BlinkInterval=1 MaximumBlinks=7 ", "0"},
      {std::make_unique<LEDColorTest>(), "", "0"},
      {std::make_unique<ScsiInsertTest>(), "InputFileLocation=scsiinsert.xml ", "0"},
      {std::make_unique<ScsiRemovalTest>(), "InputFileLocation=scsiremoval.xml ", "0"},
      {std::make_unique<ScsiBusSpeedTest>(), "MinSpeed=Ultra-2 MinWidth=8-bit ", "0"},
      {std::make_unique<ScsiEraseConfigTest>(), "StartingSector=0 TransferLength=1024 ", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test->GetClassName());
    const XmlObject entry(c.test->ToXml());
    EXPECT_EQ(entry.getAttribute("interactive"), "1");
    EXPECT_EQ(entry.getAttribute("singleThread"), "1");
    EXPECT_EQ(entry.getAttribute("destructive"), c.destructive);
    std::string parameters;
    for (const XmlObject* p : entry.findChildren("parameter"))
      if (p->getAttribute("name") != "retries")
        parameters += p->getAttribute("name") + "=" + p->getAttribute("defaultValue") + " ";
    EXPECT_EQ(parameters, c.parameters);
  }
  const XmlObject speed(ScsiBusSpeedTest().ToXml());
  const XmlObject* minimum = speed.selectNode("parameter", "@name='MinSpeed'");
  ASSERT_NE(minimum, nullptr);
  EXPECT_EQ(minimum->getAttribute("type"), "ENUM");
  EXPECT_EQ(minimum->findChildren("TextItem").size(), 6u);
}

// Streamed and restored: the blink test keeps its numbers, and every test its controller.
TEST(QaciSlotTests, ARestoredTestKeepsWhatItStreams) {
  QaciDevice controller;
  BlinkLEDTest blink(&controller);
  blink.BlinkInterval = 4;
  blink.MaximumBlinks = 9;
  ScsiInsertTest insert(&controller);
  ScsiEraseConfigTest erase(&controller);
  optstream out;
  out.writeObjectPointer(&controller);
  out.writeObjectPointer(&blink);
  out.writeObjectPointer(&insert);
  out.writeObjectPointer(&erase);
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* c = nullptr;
  BlinkLEDTest* b = nullptr;
  ScsiInsertTest* i = nullptr;
  ScsiEraseConfigTest* e = nullptr;
  in.readObjectPointer(c);
  in.readObjectPointer(b);
  in.readObjectPointer(i);
  in.readObjectPointer(e);
  std::unique_ptr<QaciDevice> ownC(c);
  std::unique_ptr<::Test> ownB(b), ownI(i), ownE(e);
  EXPECT_TRUE(in.good());
  ASSERT_NE(c, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(b->BlinkInterval, 4);
  EXPECT_EQ(b->MaximumBlinks, 9);
  EXPECT_EQ(b->GetController(), c);
  // The insertion test too: restored without its controller it could never run.
  EXPECT_EQ(i->GetController(), c);
  EXPECT_EQ(e->GetController(), c);
}

// The operator answers the direction the LED log shows, or the other one, or "(F)ailed"; without
// MaximumBlinks the catalog's seven cycles run. Every occupied slot (0-5) is asked for, the empty ones
// never, and each slot ends in its normal state.
TEST(QaciSlotTests, TheBlinkTestPassesOnlyTheDirectionTheLightRan) {
  const struct {
    const char* what;
    const char* attributes;
    int answer;  // 0 the direction seen, 1 the other, 2 "(F)ailed"
    const char* state;
    std::size_t directionQuestions;
    std::size_t stepsPerSlot;
  } cases[] = {
      {"the direction seen", "MaximumBlinks='1' BlinkInterval='0'", 0, "passed", 6, 3},
      {"the other direction", "MaximumBlinks='1'", 1, "failed", 1, 3},
      {"failed to blink", "MaximumBlinks='2'", 2, "failed", 1, 6},
      {"no MaximumBlinks: seven cycles", "", 0, "passed", 6, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DefaultController rig;
    Quick<BlinkLEDTest> test(rig.controller.get());
    operatorfixture::Operator op;
    std::vector<std::string> slotsAsked;
    op.onQuestion = [&] {
      const std::string& q = op.questions.back();
      if (q.rfind("LED on Slot", 0) == 0) {
        slotsAsked.push_back(q.substr(12, 1));
        op.answers.push_back(0);
        return;
      }
      const std::uint8_t slot = static_cast<std::uint8_t>(std::stoi(slotsAsked.back()));
      EXPECT_EQ(rig.leds(slot), normal);
      const std::string ran = lastRun(slot);
      const int seen = ran == "left" ? 0 : ran == "right" ? 1 : -1;
      EXPECT_NE(seen, -1) << ran;
      op.answers.push_back(c.answer == 2 ? 2 : c.answer == 0 ? seen : 1 - seen);
    };
    const XmlObject result = run(test, c.attributes);
    EXPECT_EQ(stateOf(result), c.state) << errors(result);
    EXPECT_EQ(op.questions.size(), 2 * c.directionQuestions);
    const std::vector<std::string> expectedSlots{"0", "1", "2", "3", "4", "5"};
    EXPECT_EQ(slotsAsked, std::vector<std::string>(expectedSlots.begin(), expectedSlots.begin() + c.directionQuestions));
    std::size_t steps = 0;
    for (std::uint32_t ms : test.pauses) steps += ms == BlinkLEDTest::stepMs;
    EXPECT_EQ(steps, c.stepsPerSlot * c.directionQuestions);
    for (std::uint8_t empty : {6, 7}) EXPECT_EQ(rig.leds(empty), (std::vector<int>{0, 0, 0}));
    if (c.answer != 0) {
      EXPECT_NE(errors(result).find("Blink LED test failed"), std::string::npos);
    }
  }
}

// A cancel at the direction question is no answer: whichever button the closed question reads as, the
// run is canceled, not failed for a wrong direction, and every slot left still gets its notice and one
// cycle and ends normal.
TEST(QaciSlotTests, TheBlinkTestJudgesNoDirectionQuestionTheCancelClosed) {
  for (bool wrongWay : {false, true}) {
    SCOPED_TRACE(wrongWay);
    DefaultController rig;
    Quick<BlinkLEDTest> test(rig.controller.get());
    operatorfixture::Operator op;
    std::vector<std::string> notices;
    std::size_t directionQuestions = 0;
    op.onQuestion = [&] {
      const std::string& q = op.questions.back();
      if (q.rfind("LED on Slot", 0) == 0) {
        notices.push_back(q.substr(12, 1));
        op.answers.push_back(0);
        return;
      }
      ++directionQuestions;
      const std::string ran = lastRun(static_cast<std::uint8_t>(std::stoi(notices.back())));
      const int seen = ran == "left" ? 0 : 1;
      test.Cancel();
      op.answers.push_back(wrongWay ? 1 - seen : seen);
    };
    const XmlObject result = run(test, "MaximumBlinks='3' BlinkInterval='0'");
    EXPECT_EQ(stateOf(result), "canceled") << errors(result);
    EXPECT_EQ(errors(result).find("Blink LED test failed"), std::string::npos) << errors(result);
    EXPECT_EQ(directionQuestions, 1u);
    EXPECT_EQ(notices, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    std::size_t steps = 0;
    for (std::uint32_t ms : test.pauses) steps += ms == BlinkLEDTest::stepMs;
    // Three cycles on the first slot, one on each of the five after the cancel.
    EXPECT_EQ(steps, 3u * 3 + 5u * 3);
    for (std::uint8_t slot = 0; slot < 6; ++slot) EXPECT_EQ(rig.leds(slot), normal) << int{slot};
  }
}

// Every occupied slot lit whole while the question is asked; "Yes" puts them back to normal, "No" fails
// and leaves them lit.
TEST(QaciSlotTests, TheColourTestLightsEveryOccupiedSlot) {
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    DefaultController rig;
    LEDColorTest test(rig.controller.get());
    operatorfixture::Operator op;
    op.answers = {answer};
    op.onQuestion = [&] {
      for (std::uint8_t slot = 0; slot < 6; ++slot) EXPECT_EQ(rig.leds(slot), (std::vector<int>{7, 7, 7}));
      EXPECT_EQ(rig.leds(6), (std::vector<int>{0, 0, 0}));
    };
    const XmlObject result = run(test);
    EXPECT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(stateOf(result), answer == 0 ? "passed" : "failed") << errors(result);
    for (std::uint8_t slot = 0; slot < 6; ++slot)
      EXPECT_EQ(rig.leds(slot), answer == 0 ? normal : (std::vector<int>{7, 7, 7}));
  }
}

// The processor refuses to set slot 0 back after a run lit it (the colour test's Yes, the blink test's
// last blink): the slot stays noted beside the later slots' notes, and the controller's next
// identification sets it back once the processor takes it; one it refuses there too stays noted.
TEST(QaciSlotTests, ASlotTheProcessorRefusesToSetBackStaysNotedForTheNextIdentification) {
  struct Blink : Quick<BlinkLEDTest> {
    using Quick<BlinkLEDTest>::Quick;
    std::function<void()> onPause;
    void Pause(std::uint32_t milliseconds) override {
      Quick<BlinkLEDTest>::Pause(milliseconds);
      if (onPause) onPause();
    }
  };
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "the colour test" : "the blink test");
    DefaultController rig;
    auto tree = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
    platform::setMachineStorage(tree);
    rig.controller = std::make_unique<QaciDevice>(6, "QACI");
    platform::StorageTarget* processor = nullptr;
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 6 && t.type == platform::StorageTargetType::Processor) processor = &t;
    ASSERT_NE(processor, nullptr);
    const std::shared_ptr<const platform::StorageBackplane> sound = processor->backplane;
    auto refusing = std::make_shared<platform::StorageBackplane>(*sound);
    platform::StorageBackplane::PageFault fault;
    fault.page = 0;
    fault.receive = false;
    refusing->faults.push_back(fault);
    const auto refuse = [&] { processor->backplane = refusing; };

    operatorfixture::Operator op;
    LEDColorTest colourTest(rig.controller.get());
    Blink blinkTest(rig.controller.get());
    ::Test* test = &colourTest;
    if (colour) {
      op.answers = {0};
      op.onQuestion = refuse;
    } else {
      test = &blinkTest;
      blinkTest.onPause = [&] {
        if (blinkTest.pauses.size() == 3) refuse();
      };
    }
    std::uint8_t blinking = 0;
    const std::function<void()> answerBlinks = [&] {
      const std::string& q = op.questions.back();
      if (q.rfind("LED on Slot", 0) == 0) {
        blinking = static_cast<std::uint8_t>(std::stoi(q.substr(12, 1)));
        op.answers.push_back(0);
        return;
      }
      op.answers.push_back(lastRun(blinking) == "left" ? 0 : 1);
    };
    if (!colour) op.onQuestion = answerBlinks;
    const XmlObject result = run(*test, colour ? "" : "MaximumBlinks='1' BlinkInterval='0'");
    EXPECT_EQ(stateOf(result), "passed") << errors(result);
    EXPECT_NE(rig.leds(0), normal) << "left lit";
    for (std::uint8_t slot = 1; slot < 6; ++slot) EXPECT_EQ(rig.leds(slot), normal) << int{slot};
    const std::string kept = keptStateFile("diskbench.slotstates.", rig.controller->GetName());
    std::string text;
    EXPECT_TRUE(readKeptState(kept, text));
    EXPECT_EQ(text, "00\n");

    SesEnclosureTest::PutBackLeftLeds(*rig.controller);
    EXPECT_NE(rig.leds(0), normal);
    EXPECT_TRUE(readKeptState(kept, text)) << "refused at the identification too";
    EXPECT_EQ(text, "00\n");
    processor->backplane = sound;
    SesEnclosureTest::PutBackLeftLeds(*rig.controller);
    EXPECT_EQ(rig.leds(0), normal);
    EXPECT_FALSE(readKeptState(kept, text));

    // Refused from the start, the slot was never lit: nothing stays noted.
    processor->backplane = refusing;
    blinkTest.onPause = {};
    // The colour question past the script is answered Yes.
    op.onQuestion = colour ? std::function<void()>{} : answerBlinks;
    run(*test, colour ? "" : "MaximumBlinks='1' BlinkInterval='0'");
    EXPECT_EQ(rig.leds(0), normal);
    EXPECT_FALSE(readKeptState(kept, text)) << text;
  }
}

// Another job's run on the controller holds it (one of these, or an enclosure LED test): let in, this run
// lit the slots under that one's question and set them back to normal under it. It asks and lights
// nothing.
TEST(QaciSlotTests, ASlotLedTestFindingItsControllerHeldElsewhereAsksAndLightsNothing) {
  DefaultController rig;
  Quick<BlinkLEDTest> blink(rig.controller.get());
  LEDColorTest colour(rig.controller.get());
  for (::Test* test : std::vector<::Test*>{&blink, &colour}) {
    SCOPED_TRACE(test->GetClassName());
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, rig.controller.get()));
    const std::string where = "backplane " + DefaultController::processor().key() + " slot-00";
    const std::size_t changes = platform::ledValues(where).size();
    std::vector<std::vector<int>> before;
    for (std::uint8_t slot = 0; slot < 6; ++slot) before.push_back(rig.leds(slot));
    operatorfixture::Operator op;
    op.answers = {0, 0, 0, 0};
    const XmlObject result = run(*test);
    EXPECT_EQ(stateOf(result), "failed");
    EXPECT_EQ(errors(result).rfind("Device in use|", 0), 0u) << errors(result);
    EXPECT_TRUE(op.questions.empty());
    EXPECT_EQ(platform::ledValues(where).size(), changes);
    for (std::uint8_t slot = 0; slot < 6; ++slot) EXPECT_EQ(rig.leds(slot), before[slot]);
  }
}

// An input file in the agent's directory, removed again.
struct InputFile {
  std::string name;
  explicit InputFile(const std::string& text, const std::string& fileName) : name(fileName) {
    std::ofstream(joinPath(getExecutableDirectory(), name)) << text;
  }
  ~InputFile() {
    deleteFile(joinPath(getExecutableDirectory(), name));
    deleteFile(HotPlugTest::DoNotRemovePath());
  }
};

std::string productName() {
  std::string name;
  ScsiInsertTest::GetSystemProductName(name);
  return name;
}

// The insertion test asks for each listed slot without a drive until the operator's hand fills it; the
// LUN list and the slot page follow the hand. The drives present at the start are kept, under this
// machine's id, in the do-not-remove file of the write directory. "Cancel" fails the run.
TEST(QaciSlotTests, TheInsertionTestAsksForEachEmptyListedSlotUntilFilled) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    DefaultController rig;
    InputFile input("<systems><system key='" + productName() +
                        "'><backPlane><Slots><SCSI id='5'/><SCSI id='6'/><SCSI id='7'/></Slots></backPlane></system></systems>",
                    "slotinsert-test.xml");
    Quick<ScsiInsertTest> test(rig.controller.get());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      const std::string& q = op.questions.back();
      if (cancel) {
        op.answers.push_back(1);
        return;
      }
      op.answers.push_back(0);
      // The hand fills the slot asked for, the second time it is asked.
      const std::uint8_t slot = static_cast<std::uint8_t>(q[14] - '0');
      if (op.questions.size() % 2 == 0) platform::sim::setBackplaneBayDrive(DefaultController::processor(), slot, true);
    };
    const XmlObject result = run(test, "InputFileLocation='slotinsert-test.xml'");
    if (cancel) {
      EXPECT_EQ(stateOf(result), "failed");
      EXPECT_NE(errors(result).find("Test canceled by the operator"), std::string::npos) << errors(result);
      EXPECT_EQ(op.questions.size(), 1u);
    } else {
      EXPECT_EQ(stateOf(result), "passed") << errors(result);
      ASSERT_EQ(op.questions.size(), 4u);
      // Asked again after a polling pass without change: one more dot.
      EXPECT_EQ(op.questions[0].substr(0, 25), "Drive in Slot 6 is missin");
      EXPECT_EQ(op.questions[1].back(), '.');
      EXPECT_EQ(op.questions[2].substr(0, 15), "Drive in Slot 7");
      int count = 0, index = -1;
      ASSERT_TRUE(rig.controller->FindBackplaneProcessor(&count, &index));
      EXPECT_EQ(count, 9);  // six disks, the processor, two test drives
    }
    XmlObject kept;
    ASSERT_TRUE(kept.loadFromFile(HotPlugTest::DoNotRemovePath()));
    const XmlObject* system = kept.selectNode("system");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->getAttribute("key"), formatString("%04X", unsigned{dvmGetMachineId()}));
    std::string ids;
    for (const XmlObject* s : kept.selectNodes("system/backPlane/Slots/SCSI")) ids += s->getAttribute("id");
    EXPECT_EQ(ids, "012345");
  }
}

// The removal test asks for every present drive the do-not-remove file does not protect for this
// machine, never for a protected one, until the hand pulled it; the pulled drive leaves the LUN list.
TEST(QaciSlotTests, TheRemovalTestNeverAsksForAProtectedDrive) {
  const struct {
    const char* what;
    bool ours;
    std::string asked;
  } cases[] = {
      {"this machine's drives protected", true, "5"},
      {"another machine's", false, "012345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DefaultController rig;
    // Read as hex, whatever the case of its digits.
    const std::string key = c.ours ? formatString("%04x", unsigned{dvmGetMachineId()}) : "FFFF";
    InputFile input(formatString("<systems><system key='%X'><backPlane/></system></systems>", unsigned{dvmGetMachineId()}),
                    "slotremoval-test.xml");
    std::ofstream(HotPlugTest::DoNotRemovePath())
        << "<DO_NOT_REMOVE_SCSI_DRIVE><system key='" << key
        << "'><backPlane><Slots><SCSI id='0'/><SCSI id='1'/><SCSI id='2'/><SCSI id='3'/><SCSI id='4'/></Slots>"
           "</backPlane></system></DO_NOT_REMOVE_SCSI_DRIVE>";
    Quick<ScsiRemovalTest> test(rig.controller.get());
    operatorfixture::Operator op;
    std::string asked;
    op.onQuestion = [&] {
      const std::uint8_t slot = static_cast<std::uint8_t>(op.questions.back()[14] - '0');
      asked += std::to_string(slot);
      op.answers.push_back(0);
      platform::sim::setBackplaneBayDrive(DefaultController::processor(), slot, false);
    };
    const XmlObject result = run(test, "InputFileLocation='slotremoval-test.xml'");
    EXPECT_EQ(stateOf(result), "passed") << errors(result);
    EXPECT_EQ(asked, c.asked);
    int count = 0, index = -1;
    ASSERT_TRUE(rig.controller->FindBackplaneProcessor(&count, &index));
    EXPECT_EQ(count, static_cast<int>(7 - c.asked.size()));
  }
}

// Only a plain name of the agent's directory is an input file; anything else is refused before a
// command is sent or a file written.
TEST(QaciSlotTests, AnInputFileOutsideTheAgentsDirectoryIsRefused) {
  DefaultController rig;
  const std::vector<std::string> names{"../scsiinsert.xml", "/etc/passwd", "sub\\file.xml", "c:file.xml",
                                       std::string(80, 'a'), "no-such-file.xml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (bool insert : {true, false}) {
      std::unique_ptr<::Test> test;
      if (insert) test = std::make_unique<Quick<ScsiInsertTest>>(rig.controller.get());
      else test = std::make_unique<Quick<ScsiRemovalTest>>(rig.controller.get());
      operatorfixture::Operator op;
      const XmlObject result = run(*test, "InputFileLocation='" + name + "'");
      EXPECT_EQ(stateOf(result), "failed");
      EXPECT_NE(errors(result).find("Unable to locate and load the Input File."), std::string::npos) << errors(result);
      EXPECT_TRUE(op.questions.empty());
    }
  }
  EXPECT_EQ(HotPlugTest::InputFilePath("scsiinsert.xml"), joinPath(getExecutableDirectory(), "scsiinsert.xml"));
  // The missing file's insertion run wrote its drives first, as the test does.
  EXPECT_TRUE(deleteFile(HotPlugTest::DoNotRemovePath()));
}

// An input file, or the removal test's file of protected drives, there but unusable fails the test with
// what the file is, before the operator is asked anything.
TEST(QaciSlotTests, AnUnusableInputOrProtectedDrivesFileIsNamedForWhatItIs) {
  DefaultController rig;
  namedfiletest::Places places(false);
  const auto said = [&rig](const XmlObject& result, const operatorfixture::Operator& op) {
    if (!op.questions.empty()) return std::string("asked the operator");
    const XmlObject* error = result.selectNode("error");
    if (!error) return stateOf(result);
    // A test's error text leads with its device's description.
    const std::string lead = rig.controller->GetDescription() + ", ", text = error->getText();
    const bool led = text.rfind(lead, 0) == 0;
    return error->getAttribute("caption") + ": " + (led ? text.substr(lead.size()) : "(no lead) " + text);
  };
  const std::string name = "slotcases.xml";
  const std::string missing = "Unable to locate and load the Input File.: ";
  for (bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "insertion" : "removal");
    namedfiletest::expectEachCaseNamed(
        places, joinPath(getExecutableDirectory(), name),
        [&] {
          std::unique_ptr<::Test> test;
          if (insert) test = std::make_unique<Quick<ScsiInsertTest>>(rig.controller.get());
          else test = std::make_unique<Quick<ScsiRemovalTest>>(rig.controller.get());
          operatorfixture::Operator op;
          const XmlObject result = run(*test, "InputFileLocation='" + name + "'");
          deleteFile(HotPlugTest::DoNotRemovePath());
          return said(result, op);
        },
        "Unable to locate and load the Input File.", missing);
  }
  // The protected drives: the input file lists another machine, so with no file the removal passes.
  InputFile input("<systems><system key='FFFF'><backPlane/></system></systems>", name);
  namedfiletest::expectEachCaseNamed(
      places, HotPlugTest::DoNotRemovePath(),
      [&] {
        Quick<ScsiRemovalTest> test(rig.controller.get());
        operatorfixture::Operator op;
        return said(run(test, "InputFileLocation='" + name + "'"), op);
      },
      "Improper XML file", "passed");
}

// A reply's flags against the minimums (table positions): byte 103 bit 7 Ultra-2, 6 Ultra, 3 Fast, 2
// wide; byte 106 bit 3 Ultra-320, bit 0 Ultra-160.
TEST(QaciSlotTests, TheBusCheckByTablePosition) {
  const struct {
    const char* what;
    std::uint8_t flags, speed;
    int minimumSpeed, minimumWidth;
    const char* caption;
    const char* detail;
  } cases[] = {
      {"Ultra-160 meets Ultra-3", 0x04, 0x01, 4, 1, "", ""},
      {"Ultra-320 meets Ultra-3", 0x04, 0x08, 4, 1, "", ""},
      {"no minimums", 0x00, 0x00, -1, -1, "", ""},
      {"no speed bit: Asynch below Fast", 0x04, 0x00, 1, -1, "SCSI bus is operating below minimum speed",
       "Drive in bay 3 -- SCSI bus is operating below minimum speedActual Bus Speed: Asynchronous (less than 10 MHz).\n"
       "Expected Speed Minimum Bus Speed: Fast (10 MHz)\n"},
      {"narrow below wide", 0x80, 0x00, 3, 1, "SCSI bus is operating below minimum width",
       "Drive in bay 3 -- SCSI bus is operating below minimum widthActual Bus Width: 8-bit (Narrow).\n"
       "Expected Width Minimum Bus Width: 16-bit (Wide)."},
      {"below both: the speed texts", 0x08, 0x00, 3, 1, "SCSI bus is operating below minimum speed",
       "Drive in bay 3 -- SCSI bus is operating below minimum speedActual Bus Speed: Fast (10 MHz).\n"
       "Expected Speed Minimum Bus Speed: Ultra-2 SCSI or Fast-40 (40 MHz)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t reply[2048] = {};
    reply[103] = c.flags;
    reply[106] = c.speed;
    std::string caption, detail;
    EXPECT_EQ(ScsiBusSpeedTest::CheckDriveBus(3, reply, c.minimumSpeed, c.minimumWidth, caption, detail),
              std::string(c.caption).empty());
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(detail, c.detail);
  }
  // Two failing drives run together; the texts stop short of 1,024 characters.
  std::uint8_t slow[2048] = {};
  std::string caption, detail;
  for (int drive = 0; drive < 40; ++drive) ScsiBusSpeedTest::CheckDriveBus(drive, slow, 3, -1, caption, detail);
  EXPECT_EQ(caption.substr(0, 82), "SCSI bus is operating below minimum speedSCSI bus is operating below minimum speed");
  EXPECT_EQ(caption.size(), 1023u);
  EXPECT_EQ(detail.size(), 1023u);
}

// On the default controller: every disk checked, the processor skipped; a minimum that names no row is
// refused, naming it, instead of switching the check off.
TEST(QaciSlotTests, TheBusSpeedTestOnTheController) {
  const struct {
    const char* attributes;
    const char* state;
    const char* error;
  } cases[] = {
      {"MinSpeed='Asynch' MinWidth='8-bit'", "passed", ""},
      {"MinSpeed='Ultra-9'", "failed", "MinSpeed \"Ultra-9\" names no row"},
      {"MinWidth='32-bit'", "failed", "MinWidth \"32-bit\" names no row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    DefaultController rig;
    ScsiBusSpeedTest test(rig.controller.get());
    const XmlObject result = run(test, c.attributes);
    EXPECT_EQ(stateOf(result), c.state) << errors(result);
    EXPECT_NE(errors(result).find(c.error), std::string::npos) << errors(result);
  }
}

}  // namespace

namespace {

// The first blocks of every disk behind the controller zeroed one command each, the blocks after them
// as they were; a disk that rejects a write keeps the blocks before the failing one zeroed, the rest
// untouched, and fails the run. A range past the write command's 32-bit reach is refused unsent.
TEST(QaciSlotTests, TheEraseZeroesTheRangeOnEveryDisk) {
  const struct {
    const char* what;
    const char* attributes;
    bool writeFault;
    const char* state;
    std::uint64_t zeroed;  // blocks 0.. zeroed on the disk at 1:2 (every other disk: 4)
  } cases[] = {
      {"four blocks", "StartingSector='0' TransferLength='4'", false, "passed", 4},
      {"no length: nothing", "StartingSector='0'", false, "passed", 0},
      {"a write refused at block 2", "StartingSector='0' TransferLength='4'", true, "failed", 2},
      {"past 32 bits", "StartingSector='4294967295' TransferLength='2'", false, "failed", 0},
      {"a negative start", "StartingSector='-1' TransferLength='2'", false, "failed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DefaultController rig;
    auto tree = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
    platform::StorageTarget* faulty = nullptr;
    std::vector<const platform::StorageTarget*> disks;
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 6 && t.arrayMember && t.type == platform::StorageTargetType::Disk) {
        disks.push_back(&t);
        if (t.bus == 1 && t.target == 2) faulty = &t;
      }
    ASSERT_NE(faulty, nullptr);
    if (c.writeFault) {
      platform::StorageFault f;
      f.opcode = 0x2A;
      f.lba = 2;
      f.count = 1;
      f.senseKey = 3;
      f.asc = 0x0C;
      faulty->faults.push_back(f);
    }
    platform::setMachineStorage(tree);
    // The controller's channel takes the tree it opens on.
    rig.controller = std::make_unique<QaciDevice>(6, "QACI");
    // Blocks that are no zeros before.
    std::vector<std::vector<std::uint8_t>> before;
    for (const platform::StorageTarget* d : disks) {
      std::vector<std::uint8_t> blocks(6 * d->blockSize);
      for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 7 + d->target + 1);
      ASSERT_TRUE(platform::sim::writeStoreBlocks(*d, 0, 6, blocks.data()));
      before.push_back(blocks);
    }
    ScsiEraseConfigTest test(rig.controller.get());
    const XmlObject result = run(test, c.attributes);
    EXPECT_EQ(stateOf(result), c.state) << errors(result);
    for (std::size_t n = 0; n < disks.size(); ++n) {
      const platform::StorageTarget& d = *disks[n];
      SCOPED_TRACE(d.key());
      const bool allowed = std::string(c.state) == "passed" || c.writeFault;
      const std::uint64_t zeroed = &d == faulty ? c.zeroed : allowed && c.zeroed ? 4 : 0;
      std::vector<std::uint8_t> after(6 * d.blockSize);
      ASSERT_TRUE(platform::sim::readStoreBlocks(d, 0, 6, after.data()));
      for (std::uint64_t b = 0; b < 6; ++b) {
        const auto first = after.begin() + static_cast<std::ptrdiff_t>(b * d.blockSize);
        if (b < zeroed)
          EXPECT_TRUE(std::all_of(first, first + d.blockSize, [](std::uint8_t v) { return v == 0; })) << b;
        else
          EXPECT_TRUE(std::equal(first, first + d.blockSize, before[n].begin() + (first - after.begin()))) << b;
      }
    }
    platform::setMachineStorage(nullptr);
  }
}

}  // namespace

namespace {

// A disk of a volume the system holds is left alone (the volume here has no name of its own, so it
// cannot be shown free); the others are erased.
TEST(QaciSlotTests, TheEraseLeavesADriveTheSystemHoldsUntouched) {
  DefaultController rig;
  std::vector<const platform::StorageTarget*> disks;
  for (const platform::StorageTarget& t : platform::machineStorage()->targets)
    if (t.port == 6 && t.arrayMember && t.type == platform::StorageTargetType::Disk) disks.push_back(&t);
  ASSERT_GE(disks.size(), 2u);
  std::vector<std::uint8_t> pattern(512, 0x5A);
  for (const platform::StorageTarget* d : disks) ASSERT_TRUE(platform::sim::writeStoreBlocks(*d, 0, 1, pattern.data()));
  // The first disk a member of an array whose volume the system holds.
  std::uint8_t map[16] = {};
  const unsigned bit = rig.controller->GetDriveBit(disks[0]->bus, disks[0]->target);
  map[bit / 8] = static_cast<std::uint8_t>(1 << (bit % 8));
  auto* array = new RaidArray(rig.controller.get(), "held", map, sizeof map);
  LogicalVolume volume;
  array->AddLogicalVolume(&volume);
  rig.controller->AddArray(array);
  ScsiEraseConfigTest test(rig.controller.get());
  const XmlObject result = run(test, "StartingSector='0' TransferLength='1'");
  EXPECT_EQ(stateOf(result), "passed") << errors(result);
  EXPECT_NE(result.toString().find("holds a volume the system uses"), std::string::npos) << result.toString();
  for (const platform::StorageTarget* d : disks) {
    SCOPED_TRACE(d->key());
    std::vector<std::uint8_t> block(512);
    ASSERT_TRUE(platform::sim::readStoreBlocks(*d, 0, 1, block.data()));
    EXPECT_EQ(block, d == disks[0] ? pattern : std::vector<std::uint8_t>(512, 0));
  }
}

// Without a backplane processor among the LUNs the slot tests fail clearly and no slot page or LED
// command goes anywhere.
TEST(QaciSlotTests, WithoutABackplaneProcessorTheSlotTestsFailClearly) {
  storagetest::BuiltDefaultMachine machine;
  auto tree = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
  tree->targets.erase(std::remove_if(tree->targets.begin(), tree->targets.end(),
                                     [](const platform::StorageTarget& t) {
                                       return t.port == 6 && t.type == platform::StorageTargetType::Processor;
                                     }),
                      tree->targets.end());
  platform::setMachineStorage(tree);
  deleteFile(HotPlugTest::DoNotRemovePath());
  QaciDevice controller(6, "QACI");
  std::vector<std::unique_ptr<::Test>> tests;
  tests.emplace_back(new Quick<BlinkLEDTest>(&controller));
  tests.emplace_back(new Quick<LEDColorTest>(&controller));
  tests.emplace_back(new Quick<ScsiInsertTest>(&controller));
  tests.emplace_back(new Quick<ScsiRemovalTest>(&controller));
  for (auto& test : tests) {
    SCOPED_TRACE(test->GetClassName());
    operatorfixture::Operator op;
    const XmlObject result = run(*test);
    EXPECT_EQ(stateOf(result), "failed");
    EXPECT_NE(errors(result).find("No backplane processor behind the controller"), std::string::npos) << errors(result);
    EXPECT_TRUE(op.questions.empty());
  }
  EXPECT_TRUE(platform::ledChanges().empty());
  EXPECT_FALSE(fileExists(HotPlugTest::DoNotRemovePath()));
  platform::setMachineStorage(nullptr);
}

}  // namespace

namespace {

// The controller's erase of blocks 300-301 of a disk alters those two and no other.
TEST(QaciSlotTests, ErasingTwoBlocksAltersOnlyThose) {
  DefaultController rig;
  const platform::StorageTarget* disk = nullptr;
  for (const platform::StorageTarget& t : platform::machineStorage()->targets)
    if (t.port == 6 && t.arrayMember && t.type == platform::StorageTargetType::Disk && t.bus == 1 && t.target == 0) disk = &t;
  ASSERT_NE(disk, nullptr);
  std::vector<std::uint8_t> before(8 * 512);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i % 251 + 1);
  ASSERT_TRUE(platform::sim::writeStoreBlocks(*disk, 298, 8, before.data()));
  int count = 0, index = -1;
  ASSERT_TRUE(rig.controller->FindBackplaneProcessor(&count, &index));
  ASSERT_TRUE(rig.controller->EraseDiskBlocks(0, 300, 2));
  std::vector<std::uint8_t> after(before.size());
  ASSERT_TRUE(platform::sim::readStoreBlocks(*disk, 298, 8, after.data()));
  std::vector<std::uint8_t> expected = before;
  std::fill(expected.begin() + 2 * 512, expected.begin() + 4 * 512, 0);
  EXPECT_EQ(after, expected);
}

}  // namespace
