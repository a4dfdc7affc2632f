#include "tc/storage/tests/enclosures/sesledtests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "sleeplog.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/enclosures/storageboxtests.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using sestest::Bytes;
using sestest::Enclosures;

constexpr std::uint16_t boardHandle = 0x20, enclosureHandle = 0x10;

// An expander board with eight drive slots and a display, an enclosure with its Enclosure element, two
// supplies and `fans` fans; a control write with SELECT shows in the element's status, as SES has it.
struct Rig {
  Enclosures e;
  explicit Rig(std::uint16_t supplies = 2, std::uint16_t fans = 2) {
    sestest::Device board{ses::kindExpanderBoard, boardHandle, {}, {}, {}, {}};
    board.counts = {{ses::typeArrayDeviceSlot, 8}, {0x80, 1}};
    board.elements = {{ses::typeArrayDeviceSlot, Bytes(32, 0)}, {0x80, Bytes(4, 0)}};
    sestest::Device enclosure{ses::kindEnclosure, enclosureHandle, {}, {}, {}, {}};
    enclosure.counts = {{0x0E, 1}, {ses::typePowerSupply, supplies}, {ses::typeCooling, fans}};
    enclosure.elements = {{0x0E, Bytes(4, 0)},
                          {ses::typePowerSupply, Bytes(supplies * 4u, 0)},
                          {ses::typeCooling, Bytes(fans * 4u, 0)}};
    e.devices = {board, enclosure};
    e.onControl = Enclosures::showSelected;
  }
  QaciDevice* controller() { return e.controller.get(); }
  const Bytes& status(std::uint16_t handle, std::uint16_t type) {
    for (auto& d : e.devices)
      if (d.handle == handle) return d.elements[type];
    throw std::runtime_error("no device");
  }
  std::size_t controlWrites() const {
    std::size_t n = 0;
    for (const auto& t : e.sent) n += t.code == ses::elementControl || (t.code == ses::buffer && t.write);
    return n;
  }
};

XmlObject result(::Test& test) {
  XmlObject command("<runTest retries='0'/>");
  return XmlObject(test.Run(command));
}

std::string errorText(const XmlObject& r) {
  std::string text;
  for (const XmlObject* e : r.selectNodes("error")) text += e->getAttribute("caption") + "|";
  return text;
}

// What a front end sees on the drive slots, as the index of the answer for it in each test's list.
int backplaneAnswer(const Bytes& slot) {
  const bool ok = slot[1] & 0x80, rebuild = slot[1] & 0x02, ident = slot[2] & 0x02, fault = slot[3] & 0x20,
             predicted = slot[0] & 0x40;
  if (ident && predicted) return 5;
  if (ok) return 0;
  if (rebuild) return 1;
  if (ident) return 2;
  if (fault) return 3;
  if (predicted) return 4;
  return 6;
}
int frontPanelAnswer(const Bytes& slot) {
  static const int byBackplane[] = {0, 1, -1, 2, 3, 4, 5};
  return byBackplane[backplaneAnswer(slot)];
}

bool noSlotRequest(const Bytes& status) {
  for (std::size_t i = 0; i < status.size(); i += 4)
    if ((status[i] & 0x40) || status[i + 1] || status[i + 2] || status[i + 3]) return false;
  return true;
}

// A class of the enclosure tests and how to make one on the rig's controller.
struct SesClass {
  const char* className;
  std::function<SesEnclosureTest*()> make;
};

// The LED and display classes: each lights or shows what it asks the operator about.
std::vector<SesClass> ledAndDisplayClasses(Rig& rig) {
  return {
      {"SESBPLEDTest", [&] { return new SESBPLEDTest(rig.controller(), 15, 2, 16, 17, "SESBPTRIColorLEDTest", "c", "d"); }},
      {"SESFrontPanelLEDTest", [&] { return new SESFrontPanelLEDTest(rig.controller(), 15, 2, 16, 17, "SESFPLEDTest", "c", "d"); }},
      {"SASConnectorLedTest", [&] { return new SASConnectorLedTest(rig.controller()); }},
      {"SESSevenSegDisplayTest", [&] { return new SESSevenSegDisplayTest(rig.controller(), 15, 2, 16, 17, "sesSSDTest", "c", "d"); }},
      {"SESPSLEDTest", [&] { return new SESPSLEDTest(rig.controller()); }},
      {"SESFanLEDTest", [&] { return new SESFanLEDTest(rig.controller()); }},
      {"SESHealthLEDTest", [&] { return new SESHealthLEDTest(rig.controller()); }},
      {"SESUIDLEDTest", [&] { return new SESUIDLEDTest(rig.controller()); }},
      {"SESLEDTest", [&] { return new SESLEDTest(rig.controller(), 5, 0x80, 0x100, 0x40, "SGPIOBPLEDTest", "c", "d"); }},
  };
}

}  // namespace

// ---- the class table ----

// Every class is made by its name, names itself so, and a copy keeps the enclosure index and the
// streamed fields; assigning another class's object or the object itself changes nothing.
TEST(SesTestClasses, EachIsMadeByItsNameAndCopiesAndStreamsItsFields) {
  Rig rig;
  std::vector<SesClass> cases = ledAndDisplayClasses(rig);
  cases.push_back({"SESNVRAMTest", [&] { return new SESNVRAMTest("ioNvramTest", "c", "d", rig.controller(), 3); }});
  for (const SesClass& c : cases) {
    SCOPED_TRACE(c.className);
    auto made = storagetest::makeTestOfClass(c.className);
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetClassName(), c.className);
    std::unique_ptr<SesEnclosureTest> test(c.make());
    EXPECT_STREQ(test->GetClassName(), c.className);
    test->SetEnclosureIndex(3);
    std::unique_ptr<Persistent> clone(test->Clone());
    auto* copy = dynamic_cast<SesEnclosureTest*>(clone.get());
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->GetClassName(), c.className);
    EXPECT_EQ(copy->GetEnclosureIndex(), 3);
    EXPECT_EQ(copy->GetController(), rig.controller());
    EXPECT_EQ(copy->GetName(), test->GetName());
    // Another class's object and the object itself leave it as it was.
    SESPSLEDTest psTest(nullptr);
    SESLEDTest ledTest(nullptr, 1, 2, 3, 4, "other", "c", "d");
    copy->Assign(std::string(c.className) == "SESLEDTest" ? static_cast<::Test&>(psTest) : ledTest);
    copy->Assign(*copy);
    EXPECT_EQ(copy->GetName(), test->GetName());
    EXPECT_EQ(copy->GetController(), rig.controller());
    // Streamed and read back into an object made by name.
    optstream out;
    test->Serialize(out, true, 0);
    iptstream in(out.buffer(), iptstream::memory);
    made->Serialize(in, false, 0);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(made->GetName(), test->GetName());
    if (auto* coded = dynamic_cast<SesCodedTest*>(made.get())) {
      EXPECT_EQ(coded->GetCode(), 15 - 10 * (std::string(c.className) == "SESLEDTest"));
      EXPECT_EQ(coded->GetNumber(2), std::string(c.className) == "SESLEDTest" ? 0x40 : 17);
    }
  }
}

// A run beside another job's run on the controller asks nothing and writes no element or buffer.
TEST(SesTestClasses, ARunFindingItsControllerHeldElsewhereLightsNothing) {
  Rig rig;
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, rig.controller()));
  for (const SesClass& c : ledAndDisplayClasses(rig)) {
    SCOPED_TRACE(c.className);
    std::unique_ptr<SesEnclosureTest> test(c.make());
    operatorfixture::Operator op;
    rig.e.sent.clear();
    const XmlObject r = result(*test);
    EXPECT_EQ(errorText(r), "Device in use|");
    EXPECT_TRUE(op.questions.empty());
    EXPECT_EQ(rig.controlWrites(), 0u);
  }
}

// ---- the controller's LED patterns (no waits) ----

namespace {

// A controller whose pattern reports `state` in byte 4 of its D3h result; the starts it got by subtest.
struct PatternController {
  Rig rig;
  std::uint8_t state = 0;
  int throwOnStart = -1;  // the start (counted from 0) that the controller rejects
  std::vector<std::uint16_t> started;
  PatternController() {
    auto tunnel = rig.e.port.answer;
    rig.e.port.answer = [this, tunnel](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.size() == 16 && r.cdb[6] == 0x42 && r.cdb[8] == 0xD1) {
        if (static_cast<int>(started.size()) == throwOnStart) reply.commandStatus = 4;
        started.push_back(platform::readLe16(&r.data[2]));
        return;
      }
      if (r.cdb.size() == 16 && r.cdb[6] == 0x42 && r.cdb[8] == 0xD3) {
        std::memset(data, 0, r.data.size());
        data[4] = state;
        return;
      }
      tunnel(r, data, reply);
    };
  }
};

}  // namespace

TEST(SesLedPattern, TheAnswerIsHeldToTheStateTheControllerReports) {
  struct Case {
    std::uint8_t state;
    int answer;
    bool passes;
  } cases[] = {
      {0x00, 0, true},  {0x80, 1, true},  {0x01, 2, true},  {0x81, 3, true},  {0x02, 4, true},
      {0x82, 5, true},  {0x81, 6, true},  {0x82, 6, false}, {0x00, 1, false},
      // "Failed" never passes, not even when the controller reports FFh.
      {0xFF, 7, false}, {0x00, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.state} << " answer " << c.answer);
    PatternController pc;
    pc.state = c.state;
    SESLEDTest test(pc.rig.controller(), 5, 0x80, 0x100, 0x40, "SGPIOBPLEDTest", "SGPIO backplane Led test", "d");
    operatorfixture::Operator op;
    op.answers = {c.answer, c.answer, c.answer};
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.passes ? "passed" : "failed");
    // Each cycle stops its pattern; the end follows the last; a mismatch stops and ends at once.
    const std::vector<std::uint16_t> pass = {0x80, 0x100, 0x80, 0x100, 0x80, 0x100, 0x40};
    const std::vector<std::uint16_t> fail = {0x80, 0x100, 0x40};
    EXPECT_EQ(pc.started, c.passes ? pass : fail);
    if (!c.passes) {
      EXPECT_NE(errorText(r).find("User response did not match the expected LED activity"), std::string::npos);
    }
  }
}

TEST(SesLedPattern, TheUidButtonRunsOneCycleWithNoStopAndAControllerErrorStopsThePattern) {
  {
    PatternController pc;
    pc.state = 0x01;
    SESLEDTest test(pc.rig.controller(), 15, 8, 0, 0, "SESUIDLEDTest", "SES UID LED button test", "d");
    operatorfixture::Operator op;
    op.answers = {0, 2};
    EXPECT_EQ(result(test).getAttribute("currentState"), "passed");
    ASSERT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.questions[0], "Watch the UID button LEDs carefully, click OK when ready");
    EXPECT_EQ(pc.started, std::vector<std::uint16_t>{8});
  }
  {
    // The second start is rejected: the pattern of the first is stopped and ended before the error.
    PatternController pc;
    pc.throwOnStart = 2;
    SESLEDTest test(pc.rig.controller(), 5, 0x80, 0x100, 0x40, "SGPIOBPLEDTest", "c", "d");
    operatorfixture::Operator op;
    op.answers = {0, 0, 0};
    EXPECT_EQ(result(test).getAttribute("currentState"), "failed");
    EXPECT_EQ(pc.started, (std::vector<std::uint16_t>{0x80, 0x100, 0x80, 0x100, 0x40}));
  }
}

// A cancel at the colour question stops and ends the pattern and leaves the answer unjudged: the empty
// answer of a canceled question was held to the LEDs and logged a mismatch nobody saw.
TEST(SesLedPattern, ACancelAtTheColourQuestionEndsThePatternUnjudged) {
  struct Case {
    std::uint8_t code;
    std::uint16_t subtest, stop, end;
    std::size_t cancelAt;
    std::vector<std::uint16_t> started;
  } cases[] = {
      {5, 0x80, 0x100, 0x40, 1, {0x80, 0x100, 0x40}},
      {5, 0x80, 0x100, 0x40, 2, {0x80, 0x100, 0x80, 0x100, 0x40}},
      {15, 8, 0, 0, 2, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " cancel at question " << c.cancelAt);
    PatternController pc;
    pc.state = 0x01;
    SESLEDTest test(pc.rig.controller(), c.code, c.subtest, c.stop, c.end, "SGPIOBPLEDTest", "c", "d");
    operatorfixture::Operator op;
    // The right colour everywhere but at the canceled question.
    op.answers = {2, 2, 2};
    op.answers[c.cancelAt - 1] = 0;
    op.onQuestion = [&] {
      if (op.questions.size() == c.cancelAt) test.Cancel();
    };
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), "canceled") << r.toString();
    EXPECT_EQ(op.questions.size(), c.cancelAt);
    EXPECT_EQ(pc.started, c.started);
  }
}

// ---- tests that wait on the platform clock, run on a fast one ----

namespace {

// The front panel's or the backplane's slot colour test on the rig's controller.
std::unique_ptr<::Test> slotColourTest(Rig& rig, bool front) {
  if (front) return std::make_unique<SESFrontPanelLEDTest>(rig.controller(), 15, 2, 16, 16, "SESFPLEDTest", "c", "d");
  return std::make_unique<SESBPLEDTest>(rig.controller(), 15, 2, 16, 16, "SESBPTRIColorLEDTest", "c", "d");
}

// The right answer for what the slots show now, from the first slot of the last control write.
int rightColourAnswer(Rig& rig, bool front) {
  const Bytes& lit = rig.e.written.at(ses::typeArrayDeviceSlot);
  const Bytes first(lit.begin(), lit.begin() + 4);
  return front ? frontPanelAnswer(first) : backplaneAnswer(first);
}

}  // namespace

TEST(SesLedColours, TheOperatorNamesWhatTheSlotsShow) { storagetest::runOnFastClock("SesLedColoursChild.DISABLED_Slots"); }

// The operator answers from the last control write, as a front end reads the enclosure: the right
// answers pass with three different colours shown, a wrong or "Failed" answer fails; the slots are
// clear after either.
TEST(SesLedColoursChild, DISABLED_Slots) {
  ASSERT_LT(platform::timeScale(), 1.0);
  for (bool front : {false, true})
    for (int wrongAt : {-1, 0, 2}) {
      SCOPED_TRACE(testing::Message() << (front ? "front" : "back") << " wrong at " << wrongAt);
      Rig rig;
      std::unique_ptr<::Test> test = slotColourTest(rig, front);
      operatorfixture::Operator op;
      std::vector<int> shown;
      op.onQuestion = [&] {
        if (op.questions.size() < 2) return;
        ASSERT_EQ(rig.e.written.at(ses::typeArrayDeviceSlot).size(), 32u);
        const int right = rightColourAnswer(rig, front);
        shown.push_back(right);
        const int cycle = static_cast<int>(op.questions.size()) - 2;
        const int failed = static_cast<int>(op.buttons.back().size()) - 1;
        op.answers.resize(op.questions.size());
        op.answers.back() = cycle == wrongAt ? (wrongAt == 0 ? failed : (right + 1) % failed) : right;
      };
      const XmlObject r = result(*test);
      EXPECT_EQ(r.getAttribute("currentState"), wrongAt < 0 ? "passed" : "failed");
      EXPECT_EQ(shown.size(), wrongAt < 0 ? 3u : static_cast<std::size_t>(wrongAt + 1));
      if (wrongAt < 0) {
        EXPECT_NE(shown[0], shown[1]);
        EXPECT_NE(shown[1], shown[2]);
        EXPECT_NE(shown[0], shown[2]);
      }
      EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
    }
}

TEST(SesLedColours, ACancelAtAColourQuestionLightsNoFurtherColour) {
  storagetest::runOnFastClock("SesLedColoursChild.DISABLED_Canceled");
}

// Canceled at the first colour question, whose answer happens to name the colour shown (as the empty
// answer of a canceled question reads as the first one): the slots are cleared and nothing more is lit.
// The run went on to light the next colour, seven seconds of waits near the host's patience.
TEST(SesLedColoursChild, DISABLED_Canceled) {
  ASSERT_LT(platform::timeScale(), 1.0);
  for (bool front : {false, true}) {
    SCOPED_TRACE(front ? "front" : "back");
    Rig rig;
    std::unique_ptr<::Test> test = slotColourTest(rig, front);
    operatorfixture::Operator op;
    std::size_t writesAtTheQuestion = 0;
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      op.answers.resize(op.questions.size());
      op.answers.back() = rightColourAnswer(rig, front);
      writesAtTheQuestion = rig.controlWrites();
      test->Cancel();
    };
    result(*test);
    EXPECT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(rig.controlWrites(), writesAtTheQuestion + 1) << "only the clearing write";
    EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
  }
  // Canceled at the watch notice: nothing is lit, and the run ends a mismatch there.
  for (bool front : {false, true}) {
    SCOPED_TRACE(front ? "front, at the notice" : "back, at the notice");
    Rig rig;
    std::unique_ptr<::Test> test = slotColourTest(rig, front);
    operatorfixture::Operator op;
    op.onQuestion = [&] { test->Cancel(); };
    const XmlObject r = result(*test);
    EXPECT_NE(errorText(r).find("User response did not match the expected LED activity"), std::string::npos)
        << r.toString();
    EXPECT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(rig.controlWrites(), 0u);
  }
}

TEST(SesLedColours, ACancelWhileTheSlotsAreLitClearsThemAtOnce) {
  storagetest::runOnFastClock("SesLedColoursChild.DISABLED_CanceledLit");
}

// A cancel while the slots are lit clears them without waiting out the 5 or 3 seconds and asks nothing
// more: the host kills a canceled run within seconds, which the wait would outlast with the slots lit.
TEST(SesLedColoursChild, DISABLED_CanceledLit) {
  for (bool front : {false, true}) {
    SCOPED_TRACE(front ? "front" : "back");
    Rig rig;
    std::unique_ptr<::Test> test = slotColourTest(rig, front);
    operatorfixture::Operator op;
    testsupport::SleepLog sleeps;
    std::vector<std::size_t> sleptBefore;  // at each slot write
    const auto write = rig.e.onControl;
    rig.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
      write(d, t);
      if (t.a != ses::typeArrayDeviceSlot) return;
      sleptBefore.push_back(sleeps.count());
      if (sleptBefore.size() == 1) test->Cancel();
    };
    // A cancel before the colour is asked counts as a mismatch.
    const XmlObject r = result(*test);
    EXPECT_NE(errorText(r).find("User response did not match the expected LED activity"), std::string::npos)
        << r.toString();
    EXPECT_EQ(op.questions.size(), 1u) << "the watch notice only";
    ASSERT_EQ(sleptBefore.size(), 2u);
    EXPECT_EQ(sleptBefore[1], sleptBefore[0]) << "nothing slept with the slots lit";
    EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
  }
}

namespace {

// The write directory's kept LED states of the slot or module tests, by file name.
std::map<std::string, std::string> keptLeds(const std::string& prefix) {
  std::map<std::string, std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path());
    kept[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return kept;
}

}  // namespace

TEST(SesLedColours, AHostKilledWithTheSlotsLitLeavesTheNextRunTheirBitsToClear) {
  storagetest::runOnFastClock("SesLedColoursChild.DISABLED_KilledHost");
}

// A host killed while the slots are lit leaves them lit: the bits the run lit wait in the write
// directory meanwhile, and the next run clears them with its own, where it put back only its own and
// kept the others for the slots' own, leaving the drives blinking amber or blue for good.
TEST(SesLedColoursChild, DISABLED_KilledHost) {
  for (bool front : {false, true}) {
    SCOPED_TRACE(front ? "front" : "back");
    std::map<std::string, std::string> whileLit;
    Bytes litStatus;
    {
      // Answered right, the run lights a second colour, the one taken as the killed run's: the next
      // run, which lights another first, must clear it all the same.
      Rig rig;
      std::unique_ptr<::Test> test = slotColourTest(rig, front);
      operatorfixture::Operator op;
      op.onQuestion = [&] {
        if (op.questions.size() < 2) return;
        op.answers.resize(op.questions.size());
        op.answers.back() = rightColourAnswer(rig, front);
      };
      const auto write = rig.e.onControl;
      int slotWrites = 0;
      rig.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
        write(d, t);
        if (t.a == ses::typeArrayDeviceSlot && ++slotWrites == 3) {
          whileLit = keptLeds("diskbench.slotleds.");
          litStatus = d.elements[t.a];
        }
      };
      EXPECT_EQ(result(*test).getAttribute("currentState"), "passed");
      EXPECT_TRUE(keptLeds("diskbench.slotleds.").empty());
      EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
    }
    EXPECT_EQ(whileLit.size(), 1u);
    ASSERT_FALSE(noSlotRequest(litStatus));
    // What a host killed at that moment leaves: the slots lit, and the bits it lit.
    for (const auto& [name, bits] : whileLit) std::ofstream(platform::currentWriteDirectory() + "/" + name) << bits;
    Rig rig;
    for (auto& d : rig.e.devices)
      if (d.handle == boardHandle) d.elements[ses::typeArrayDeviceSlot] = litStatus;
    std::unique_ptr<::Test> test = slotColourTest(rig, front);
    operatorfixture::Operator op;
    // "Failed" at the first colour: one colour lit and cleared.
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      op.answers.resize(op.questions.size());
      op.answers.back() = static_cast<int>(op.buttons.back().size()) - 1;
    };
    EXPECT_EQ(result(*test).getAttribute("currentState"), "failed");
    EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
    EXPECT_TRUE(keptLeds("diskbench.slotleds.").empty());
  }
}

TEST(SesLedColours, AnEnclosureWithoutSlotsFailsClearlyAndLightsNothing) {
  Rig rig;
  rig.e.devices[0].counts.erase(ses::typeArrayDeviceSlot);
  SESBPLEDTest test(rig.controller(), 15, 2, 16, 16, "SESBPTRIColorLEDTest", "c", "d");
  operatorfixture::Operator op;
  const XmlObject r = result(test);
  EXPECT_EQ(r.getAttribute("currentState"), "failed");
  EXPECT_NE(errorText(r).find("The drive LEDs could not be read"), std::string::npos);
  EXPECT_EQ(rig.controlWrites(), 0u);
}

TEST(SesLedColours, TheSwitchConnectorsAreLitThroughTheirBuffersAndPutBack) {
  storagetest::runOnFastClock("SesLedColoursChild.DISABLED_Switch");
}

TEST(SesLedColoursChild, DISABLED_Switch) {
  for (bool hasSwitch : {true, false}) {
    SCOPED_TRACE(hasSwitch);
    Rig rig;
    Bytes inquiry(36, ' ');
    const std::string product = hasSwitch ? "VK 3G SAS JV SWH" : "YBX2600 SAS JBOD";
    std::copy(product.begin(), product.end(), inquiry.begin() + 16);
    rig.e.devices[1].replies[ses::inquiry] = inquiry;
    SASConnectorLedTest test(rig.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      // The LED buffer last written: 01h lights a group's green, amber or blue LED.
      Bytes leds;
      for (const auto& t : rig.e.sent)
        if (t.code == ses::buffer && t.write && t.a == SASConnectorLedTest::ledBuffer) leds = t.data;
      ASSERT_EQ(leds.size(), 12u);
      const bool green = leds[0] == 1, amber = leds[1] == 1, blue = leds[2] == 1;
      op.answers.resize(op.questions.size());
      op.answers.back() = green ? 0 : (amber && blue ? 3 : (amber ? 1 : 2));
    };
    const XmlObject r = result(test);
    if (!hasSwitch) {
      EXPECT_EQ(r.getAttribute("currentState"), "failed");
      EXPECT_NE(errorText(r).find("Error: No SEP Devices found specified by Product ID"), std::string::npos);
      EXPECT_EQ(rig.controlWrites(), 0u);
      continue;
    }
    EXPECT_EQ(r.getAttribute("currentState"), "passed");
    // Each cycle: enable, light, all off, disable; the last writes leave the LEDs off and writing disabled.
    std::vector<Bytes> writes;
    for (const auto& t : rig.e.sent)
      if (t.code == ses::buffer && t.write) writes.push_back(t.data);
    ASSERT_EQ(writes.size(), 12u);
    EXPECT_EQ(writes[0].at(0), 0x01);
    EXPECT_EQ(writes[10], Bytes(12, 0x02));
    EXPECT_EQ(writes[11].at(0), 0x00);
  }
}

// Slots lit, or switch connectors lit, for a question whose put-back the enclosure refuses stay noted,
// and the controller's put-back darkens them once the writes are taken.
TEST(SesLedColours, ALitSlotOrConnectorPutBackTheEnclosureRefusesStaysNoted) {
  storagetest::runOnFastClock("SesLedColoursChild.DISABLED_PutBackRefused");
}

TEST(SesLedColoursChild, DISABLED_PutBackRefused) {
  for (const char* what : {"slots", "connectors"}) {
    SCOPED_TRACE(what);
    const bool slots = std::string(what) == "slots";
    const std::string prefix = slots ? "diskbench.slotleds." : "diskbench.connectorleds.";
    Rig rig;
    std::unique_ptr<::Test> test;
    if (slots) {
      test = slotColourTest(rig, false);
    } else {
      Bytes inquiry(36, ' ');
      const std::string product = "VK 3G SAS JV SWH";
      std::copy(product.begin(), product.end(), inquiry.begin() + 16);
      rig.e.devices[1].replies[ses::inquiry] = inquiry;
      test = std::make_unique<SASConnectorLedTest>(rig.controller());
    }
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() == 2) rig.e.failing[slots ? ses::elementControl : ses::buffer] = true;
    };
    result(*test);
    if (slots) {
      EXPECT_FALSE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
    }
    EXPECT_EQ(keptLeds(prefix).size(), 1u);
    rig.e.failing.clear();
    rig.e.sent.clear();
    SesEnclosureTest::PutBackLeftLeds(*rig.controller());
    if (slots) {
      EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
    } else {
      std::vector<Bytes> writes;
      for (const auto& t : rig.e.sent)
        if (t.code == ses::buffer && t.write) writes.push_back(t.data);
      ASSERT_EQ(writes.size(), 2u);
      EXPECT_EQ(writes[0], Bytes(12, 0x02));
      EXPECT_EQ(writes[1].at(0), 0x00);
    }
    EXPECT_TRUE(keptLeds(prefix).empty());
  }
  // Bits an earlier refused put-back left noted and lit stay noted beside the colours this run lights,
  // its own put-backs refused too, so the controller's put-back clears them all.
  Rig rig;
  const std::string bits = "40ffffff\n";
  for (auto& d : rig.e.devices)
    if (d.handle == boardHandle)
      for (std::size_t at = 0; at < d.elements[ses::typeArrayDeviceSlot].size(); at += 4)
        std::copy_n(Bytes{0x40, 0xFF, 0xFF, 0xFF}.begin(), 4, d.elements[ses::typeArrayDeviceSlot].begin() + at);
  std::ofstream(SesEnclosureTest::LitSlotBitsFile(*rig.controller(), ses::kindExpanderBoard)) << bits;
  rig.e.failing[ses::elementControl] = true;
  std::unique_ptr<::Test> test = slotColourTest(rig, false);
  operatorfixture::Operator op;
  result(*test);
  ASSERT_EQ(keptLeds("diskbench.slotleds.").size(), 1u);
  EXPECT_EQ(keptLeds("diskbench.slotleds.").begin()->second, bits);
  rig.e.failing.clear();
  SesEnclosureTest::PutBackLeftLeds(*rig.controller());
  EXPECT_TRUE(noSlotRequest(rig.status(boardHandle, ses::typeArrayDeviceSlot)));
  EXPECT_TRUE(keptLeds("diskbench.slotleds.").empty());
}

TEST(SesSevenSegment, TheTypedNumberIsHeldToTheDisplay) {
  storagetest::runOnFastClock("SesSevenSegmentChild.DISABLED_Display");
}

// The display shows 88, then the number, with the UID on; the operator reads it off the display element
// and types it in a form: the number with or without one leading zero passes, anything else fails. The
// UID is off after every run.
TEST(SesSevenSegmentChild, DISABLED_Display) {
  ASSERT_LT(platform::timeScale(), 1.0);
  struct Case {
    const char* form;  // how the shown number is typed
    bool no88;
    bool passes;
  } cases[] = {{"plain", false, true}, {"two", false, true}, {"three", false, false}, {"blank", false, false},
               {"two", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Rig rig;
    SESSevenSegDisplayTest test(rig.controller(), 15, 2, 16, 16, "sesSSDTest", "SES Seven Segment Display Test", "d");
    test.SetEnclosureIndex(0);
    operatorfixture::Operator op;
    std::vector<std::string> seen;
    op.onQuestion = [&] {
      EXPECT_TRUE(rig.status(enclosureHandle, 0x0E)[1] & 0x80) << "UID off at " << op.questions.back();
      const Bytes& display = rig.e.written.count(0x80) ? rig.e.written.at(0x80) : Bytes{};
      if (op.questions.size() == 1) return;
      ASSERT_EQ(display.size(), 4u);
      const std::string digits{static_cast<char>(display[2]), static_cast<char>(display[3])};
      seen.push_back(digits);
      op.texts.resize(op.questions.size());
      op.answers.resize(op.questions.size());
      if (op.questions.size() == 2) {
        op.answers.back() = c.no88 ? 1 : 0;
        return;
      }
      const std::string number = std::to_string(std::stoi(digits));
      const std::string form = c.form;
      op.texts.back() = form == "plain" ? number : form == "two" ? digits : form == "three" ? "00" + number : " " + number;
    };
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.passes ? "passed" : "failed");
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "88");
    EXPECT_EQ(seen.size(), c.no88 ? 1u : 2u);
    EXPECT_FALSE(rig.status(enclosureHandle, 0x0E)[1] & 0x80);
    if (!c.passes) {
      EXPECT_NE(errorText(r).find("User response did not match the expected Seven Segment Display activity"),
                std::string::npos);
    }
  }
}

TEST(SesSevenSegment, ACancelAtAQuestionEndsTheRunThereWithTheUidOff) {
  storagetest::runOnFastClock("SesSevenSegmentChild.DISABLED_Canceled");
}

// Canceled at a question, the run ends there unjudged and puts the UID back: the empty answer read as
// OK or Yes, so the run went on showing both numbers (seven seconds of waits, near the host's patience)
// and logged the blank typed number as a misread display.
TEST(SesSevenSegmentChild, DISABLED_Canceled) {
  ASSERT_LT(platform::timeScale(), 1.0);
  for (std::size_t at : {1u, 2u, 3u}) {
    SCOPED_TRACE(at);
    Rig rig;
    SESSevenSegDisplayTest test(rig.controller(), 15, 2, 16, 16, "sesSSDTest", "c", "d");
    test.SetEnclosureIndex(0);
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() == at) test.Cancel();
    };
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), "canceled") << errorText(r);
    EXPECT_EQ(op.questions.size(), at);
    // Nothing is shown after the question the cancel came at: 88 only once the watch notice is past.
    EXPECT_EQ(rig.e.written.count(0x80), at == 1 ? 0u : 1u);
    if (at == 2) {
      EXPECT_EQ(rig.e.written.at(0x80).at(2), '8');
    }
    EXPECT_FALSE(rig.status(enclosureHandle, 0x0E)[1] & 0x80);
  }
}

TEST(SesSevenSegment, ACancelWhileTheUidIsSwitchedOnPutsItBackAtOnce) {
  storagetest::runOnFastClock("SesSevenSegmentChild.DISABLED_CanceledAtTheUid");
}

// A cancel in the wait after the UID is switched on puts it back without waiting out the 3 seconds,
// shows nothing and ends the run canceled: the host kills a canceled run within seconds, which the wait
// would outlast with the UID lit.
TEST(SesSevenSegmentChild, DISABLED_CanceledAtTheUid) {
  Rig rig;
  SESSevenSegDisplayTest test(rig.controller(), 15, 2, 16, 16, "sesSSDTest", "c", "d");
  test.SetEnclosureIndex(0);
  operatorfixture::Operator op;
  testsupport::SleepLog sleeps;
  std::vector<std::size_t> sleptBefore;  // at each UID write
  const auto write = rig.e.onControl;
  rig.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
    write(d, t);
    if (t.a != 0x0E) return;
    sleptBefore.push_back(sleeps.count());
    if (sleptBefore.size() == 1) test.Cancel();
  };
  const XmlObject r = result(test);
  EXPECT_EQ(r.getAttribute("currentState"), "canceled") << errorText(r);
  EXPECT_EQ(rig.e.written.count(0x80), 0u);
  ASSERT_EQ(sleptBefore.size(), 2u);
  EXPECT_EQ(sleptBefore[1], sleptBefore[0]) << "nothing slept with the UID on";
  EXPECT_FALSE(rig.status(enclosureHandle, 0x0E)[1] & 0x80);
}

TEST(SesSevenSegment, NoEnclosureElementFailsClearlyBeforeAnythingIsSent) {
  Rig rig;
  rig.e.devices[1].counts.erase(0x0E);
  SESSevenSegDisplayTest test(rig.controller(), 15, 2, 16, 16, "sesSSDTest", "c", "d");
  operatorfixture::Operator op;
  const XmlObject r = result(test);
  EXPECT_EQ(r.getAttribute("currentState"), "failed");
  EXPECT_NE(errorText(r).find("The enclosure's UID could not be read"), std::string::npos);
  EXPECT_EQ(rig.controlWrites(), 0u);
  EXPECT_TRUE(op.questions.empty());
}

TEST(SesIndicators, TheOperatorNamesTheLitModulesAndTheEnclosureLeds) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_Modules");
}

// Module 1 is the first half of the elements, module 2 the rest; the three cycles ask each selection
// once. The operator answers from the status the writes left: right answers pass, a wrong first
// answer ends the run after one question; the requests are clear after both.
TEST(SesIndicatorsChild, DISABLED_Modules) {
  ASSERT_LT(platform::timeScale(), 1.0);
  for (std::uint16_t supplies : {4, 3})
    for (bool wrong : {false, true}) {
      SCOPED_TRACE(testing::Message() << supplies << " supplies, wrong " << wrong);
      Rig rig(supplies, 2);
      SESPSLEDTest test(rig.controller());
      operatorfixture::Operator op;
      std::vector<int> asked;
      op.onQuestion = [&] {
        if (op.questions.size() < 2) return;
        const Bytes& s = rig.status(enclosureHandle, ses::typePowerSupply);
        std::vector<bool> lit;
        for (std::size_t i = 0; i < supplies; ++i) lit.push_back(s[i * 4 + 3] & 0x40);
        const std::size_t half = supplies / 2;
        const bool first = std::find(lit.begin(), lit.begin() + half, true) != lit.begin() + half;
        const bool second = std::find(lit.begin() + half, lit.end(), true) != lit.end();
        const int right = first && second ? 2 : (second ? 1 : 0);
        // Every element of a lit module is lit.
        for (std::size_t i = 0; i < supplies; ++i) EXPECT_EQ(lit[i], i < half ? first : second);
        asked.push_back(right);
        op.answers.resize(op.questions.size());
        op.answers.back() = wrong ? (right + 1) % 3 : right;
      };
      EXPECT_EQ(result(test).getAttribute("currentState"), wrong ? "failed" : "passed");
      std::vector<int> sorted = asked;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, wrong ? std::vector<int>{asked[0]} : (std::vector<int>{0, 1, 2}));
      const Bytes& s = rig.status(enclosureHandle, ses::typePowerSupply);
      for (std::size_t i = 0; i < supplies; ++i) EXPECT_FALSE(s[i * 4 + 3] & 0x40);
    }
  // The fan test's "requestOn" method asks the lit module off.
  {
    Rig rig;
    // Both fans running.
    rig.e.devices[1].elements[ses::typeCooling] = {0, 0, 0, 0x20, 0, 0, 0, 0x20};
    SESFanLEDTest test(rig.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      const Bytes& s = rig.status(enclosureHandle, ses::typeCooling);
      const bool firstOff = !(s[3] & 0x20), secondOff = !(s[7] & 0x20);
      op.answers.resize(op.questions.size());
      op.answers.back() = firstOff && secondOff ? 2 : (secondOff ? 1 : 0);
    };
    XmlObject command("<runTest retries='0' blinkMethod='requestOn'/>");
    EXPECT_EQ(XmlObject(test.Run(command)).getAttribute("currentState"), "passed");
    const Bytes& s = rig.status(enclosureHandle, ses::typeCooling);
    EXPECT_TRUE((s[3] & 0x20) && (s[7] & 0x20));
  }
  // Health and UID: "Yes" passes; a "No" fails with its own text; the request is cleared after.
  struct Case {
    bool uid;
    std::vector<int> answers;
    const char* error;
  } cases[] = {{false, {0, 0, 0}, nullptr},
               {false, {0, 0, 1}, "Health LED test failed"},
               {true, {0, 0, 0, 0, 0}, nullptr},
               {true, {0, 0, 1}, "UID test failed"},
               {true, {0, 0, 0, 0, 1}, "UID test failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uid << " " << c.answers.size());
    Rig rig;
    std::unique_ptr<::Test> test;
    if (c.uid)
      test = std::make_unique<SESUIDLEDTest>(rig.controller());
    else
      test = std::make_unique<SESHealthLEDTest>(rig.controller());
    operatorfixture::Operator op;
    op.answers = c.answers;
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      const Bytes& s = rig.status(enclosureHandle, 0x0E);
      EXPECT_TRUE(c.uid ? (s[1] & 0x80) : (s[3] & 0x02)) << op.questions.back();
    };
    const XmlObject r = result(*test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    EXPECT_EQ(op.questions.size(), c.answers.size());
    if (c.error) {
      EXPECT_NE(errorText(r).find(c.error), std::string::npos);
    }
    const Bytes& s = rig.status(enclosureHandle, 0x0E);
    EXPECT_FALSE(s[1] & 0x80);
    EXPECT_FALSE(s[3] & 0x02);
  }
}


TEST(SesIndicators, AHostKilledWithAModuleAskedOffLeavesTheNextRunItsStateToPutBack) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_KilledHost");
}

// A host killed while the fan test's "requestOn" method has a module asked off leaves that fan stopped:
// the elements as the run found them wait in the write directory meanwhile, and the next run puts them
// back, where it wrote the stopped fan's state back as its own (with RQST ON clear, asking it off again)
// on every run after.
TEST(SesIndicatorsChild, DISABLED_KilledHost) {
  const Bytes running = {0, 0, 0, 0x20, 0, 0, 0, 0x20};
  std::map<std::string, std::string> whileShown;
  Bytes shownStatus;
  {
    Rig rig;
    rig.e.devices[1].elements[ses::typeCooling] = running;
    SESFanLEDTest test(rig.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() != 2) return;
      whileShown = keptLeds("diskbench.moduleleds.");
      shownStatus = rig.status(enclosureHandle, ses::typeCooling);
    };
    XmlObject command("<runTest retries='0' blinkMethod='requestOn'/>");
    test.Run(command);
    EXPECT_TRUE(keptLeds("diskbench.moduleleds.").empty());
    EXPECT_EQ(rig.status(enclosureHandle, ses::typeCooling), (Bytes{0, 0, 0, 0x20, 0, 0, 0, 0x20}));
  }
  EXPECT_EQ(whileShown.size(), 1u);
  ASSERT_NE(shownStatus, running);
  // What a host killed at that moment leaves: a fan asked off, and the elements as the run found them.
  for (const auto& [name, text] : whileShown) std::ofstream(platform::currentWriteDirectory() + "/" + name) << text;
  for (int answer : {0, 1, 2}) {
    SCOPED_TRACE(answer);
    Rig rig;
    rig.e.devices[1].elements[ses::typeCooling] = shownStatus;
    if (answer > 0)
      for (const auto& [name, text] : whileShown) std::ofstream(platform::currentWriteDirectory() + "/" + name) << text;
    SESFanLEDTest test(rig.controller());
    operatorfixture::Operator op;
    op.answers = {0, answer};
    XmlObject command("<runTest retries='0'/>");
    test.Run(command);
    EXPECT_EQ(rig.status(enclosureHandle, ses::typeCooling), (Bytes{0, 0, 0, 0x20, 0, 0, 0, 0x20}));
    EXPECT_TRUE(keptLeds("diskbench.moduleleds.").empty());
  }
}
namespace {

// The indicator tests that note the elements they change as found, and the element type each changes.
struct NotedIndicatorTest {
  const char* what;
  std::uint8_t type;
  std::function<::Test*(Rig&)> make;
};

const std::vector<NotedIndicatorTest>& notedIndicatorTests() {
  static const std::vector<NotedIndicatorTest> tests = {
      {"health", 0x0E, [](Rig& r) { return new SESHealthLEDTest(r.controller()); }},
      {"UID", 0x0E, [](Rig& r) { return new SESUIDLEDTest(r.controller()); }},
      {"display",
       0x0E,
       [](Rig& r) { return new SESSevenSegDisplayTest(r.controller(), 15, 2, 16, 17, "sesSSDTest", "c", "d"); }},
      {"supplies", ses::typePowerSupply, [](Rig& r) { return new SESPSLEDTest(r.controller()); }},
  };
  return tests;
}

}  // namespace

// What a host killed at an indicator or pattern question left noted, the controller's put-back (its next
// identification's) sets back as found, or ends with the pattern's stop and end subtests, and drops the
// note; with nothing noted it sends nothing.
TEST(SesIndicators, TheControllersPutBackUndoesWhatAKilledRunLeftNoted) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_PutBack");
}

TEST(SesIndicatorsChild, DISABLED_PutBack) {
  for (const NotedIndicatorTest& c : notedIndicatorTests()) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> whileShown;
    Bytes shown;
    {
      Rig rig;
      std::unique_ptr<::Test> test(c.make(rig));
      operatorfixture::Operator op;
      op.onQuestion = [&] {
        if (op.questions.size() != 2) return;
        whileShown = keptLeds("diskbench.moduleleds.");
        shown = rig.status(enclosureHandle, c.type);
      };
      result(*test);
      EXPECT_TRUE(keptLeds("diskbench.moduleleds.").empty());
    }
    ASSERT_EQ(whileShown.size(), 1u);
    ASSERT_NE(shown, Bytes(shown.size(), 0));
    for (const auto& [name, text] : whileShown) std::ofstream(platform::currentWriteDirectory() + "/" + name) << text;
    Rig rig;
    rig.e.devices[1].elements[c.type] = shown;
    SesEnclosureTest::PutBackLeftLeds(*rig.controller());
    EXPECT_EQ(rig.status(enclosureHandle, c.type), Bytes(shown.size(), 0));
    EXPECT_TRUE(keptLeds("diskbench.moduleleds.").empty());
    const std::size_t writes = rig.controlWrites();
    SesEnclosureTest::PutBackLeftLeds(*rig.controller());
    EXPECT_EQ(rig.controlWrites(), writes);
  }
  // A pattern with a stop is noted while it may show; the UID button's, with none, never is.
  for (bool stops : {true, false}) {
    SCOPED_TRACE(stops ? "a pattern with a stop" : "the UID button's");
    std::map<std::string, std::string> whileShown;
    {
      PatternController pc;
      SESLEDTest test(pc.rig.controller(), stops ? 5 : 15, stops ? 0x80 : 8, stops ? 0x100 : 0, stops ? 0x40 : 0,
                      "SGPIOBPLEDTest", "c", "d");
      operatorfixture::Operator op;
      op.onQuestion = [&] {
        if (whileShown.empty()) whileShown = keptLeds("diskbench.ledpattern.");
      };
      result(test);
      EXPECT_TRUE(keptLeds("diskbench.ledpattern.").empty());
    }
    EXPECT_EQ(whileShown.size(), stops ? 1u : 0u);
    for (const auto& [name, text] : whileShown) std::ofstream(platform::currentWriteDirectory() + "/" + name) << text;
    PatternController pc;
    SesEnclosureTest::PutBackLeftLeds(*pc.rig.controller());
    EXPECT_EQ(pc.started, stops ? (std::vector<std::uint16_t>{0x100, 0x40}) : std::vector<std::uint16_t>{});
    EXPECT_TRUE(keptLeds("diskbench.ledpattern.").empty());
  }
}

// An enclosure that refuses the control writes from a run's question on refuses its put-back too: what
// the run found stays noted, and the controller's put-back sets it back once the writes are taken.
TEST(SesIndicators, AnIndicatorPutBackTheEnclosureRefusesStaysNoted) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_PutBackRefused");
}

TEST(SesIndicatorsChild, DISABLED_PutBackRefused) {
  for (const NotedIndicatorTest& c : notedIndicatorTests()) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::unique_ptr<::Test> test(c.make(rig));
    operatorfixture::Operator op;
    Bytes shown;
    op.onQuestion = [&] {
      if (op.questions.size() != 2) return;
      shown = rig.status(enclosureHandle, c.type);
      rig.e.failing[ses::elementControl] = true;
    };
    result(*test);
    ASSERT_NE(shown, Bytes(shown.size(), 0));
    EXPECT_EQ(rig.status(enclosureHandle, c.type), shown);
    EXPECT_EQ(keptLeds("diskbench.moduleleds.").size(), 1u);
    rig.e.failing.clear();
    SesEnclosureTest::PutBackLeftLeds(*rig.controller());
    EXPECT_EQ(rig.status(enclosureHandle, c.type), Bytes(shown.size(), 0));
    EXPECT_TRUE(keptLeds("diskbench.moduleleds.").empty());
  }
}

TEST(SesIndicators, ACancelAtAQuestionLightsNothingMoreAndEndsUnjudged) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_Canceled");
}

// The empty answer of a canceled question reads as OK or Yes: a cancel at the notice lights nothing, and
// one at a question asks nothing more; the run ends canceled with the requests clear.
TEST(SesIndicatorsChild, DISABLED_Canceled) {
  ASSERT_LT(platform::timeScale(), 1.0);
  enum Kind { modules, health, uid };
  const struct {
    Kind kind;
    std::size_t cancelAt;
  } cases[] = {{modules, 1}, {health, 1}, {health, 2}, {uid, 1}, {uid, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " cancel at question " << c.cancelAt);
    Rig rig;
    std::unique_ptr<::Test> test;
    if (c.kind == modules)
      test = std::make_unique<SESPSLEDTest>(rig.controller());
    else if (c.kind == health)
      test = std::make_unique<SESHealthLEDTest>(rig.controller());
    else
      test = std::make_unique<SESUIDLEDTest>(rig.controller());
    operatorfixture::Operator op;
    op.answers = {0, 0, 0, 0, 0};
    op.onQuestion = [&] {
      if (op.questions.size() == c.cancelAt) test->Cancel();
    };
    const XmlObject r = result(*test);
    EXPECT_EQ(r.getAttribute("currentState"), "canceled") << r.toString();
    EXPECT_EQ(op.questions.size(), c.cancelAt);
    if (c.cancelAt == 1) {
      EXPECT_EQ(rig.controlWrites(), 0u);
    }
    const Bytes& ps = rig.status(enclosureHandle, ses::typePowerSupply);
    for (std::size_t i = 0; i < ps.size(); i += 4) EXPECT_FALSE(ps[i + 3] & 0x40);
    const Bytes& s = rig.status(enclosureHandle, 0x0E);
    EXPECT_FALSE(s[1] & 0x80);
    EXPECT_FALSE(s[3] & 0x02);
  }
}

TEST(SesIndicators, NoElementsFailClearlyAndAControllerErrorClearsTheRequest) {
  storagetest::runOnFastClock("SesIndicatorsChild.DISABLED_Faults");
}

TEST(SesIndicatorsChild, DISABLED_Faults) {
  {
    Rig rig;
    rig.e.devices[1].counts.erase(ses::typeCooling);
    SESFanLEDTest test(rig.controller());
    operatorfixture::Operator op;
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), "failed");
    EXPECT_NE(errorText(r).find("The module LEDs could not be read"), std::string::npos);
    EXPECT_EQ(rig.controlWrites(), 0u);
  }
  {
    // Two elements claimed, one sent: nothing is written over the one nobody read.
    Rig rig;
    rig.e.devices[1].counts[0x0E] = 2;
    SESHealthLEDTest test(rig.controller());
    operatorfixture::Operator op;
    const XmlObject r = result(test);
    EXPECT_EQ(r.getAttribute("currentState"), "failed");
    EXPECT_EQ(rig.controlWrites(), 0u);
  }
  {
    // The controller rejects the fourth control write (the second cycle's lighting): the module lit in
    // the first cycle is put out before the error leaves the test.
    Rig rig;
    int writes = 0;
    auto tunnel = rig.e.port.answer;
    rig.e.port.answer = [&, tunnel](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.size() == 16 && r.cdb[6] == 0x42 && r.cdb[8] == 0x80 && r.cdb[9] == ses::elementControl &&
          ++writes == 4) {
        reply.commandStatus = 4;
        return;
      }
      tunnel(r, data, reply);
    };
    SESPSLEDTest test(rig.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      if (op.questions.size() < 2) return;
      const Bytes& s = rig.status(enclosureHandle, ses::typePowerSupply);
      op.answers.resize(op.questions.size());
      op.answers.back() = (s[3] & 0x40) && (s[7] & 0x40) ? 2 : ((s[7] & 0x40) ? 1 : 0);
    };
    EXPECT_EQ(result(test).getAttribute("currentState"), "failed");
    EXPECT_EQ(writes, 5);
    const Bytes& s = rig.status(enclosureHandle, ses::typePowerSupply);
    EXPECT_FALSE((s[3] & 0x40) || (s[7] & 0x40));
  }
}
