/*
 * Feeds hand-built 260-byte results to evaluateRaidDiagResult and checks how the framework reports
 * the outcome. result() lays out the bytes, evaluate() runs them through an Evaluation test on a
 * controller with a chosen board id, and the XML of that run is reduced to a Verdict that is empty
 * for a pass. No diagnostic is started, so the test numbers, bytes, maps and board id decide the
 * verdict; the LED case also needs a scripted operator.
 */
#include "tc/storage/tests/arrays/raiddiagresult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/laci/lacidevice.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Caption of failures by result code and by link speed; map mismatches and the LED question have
// captions of their own.
constexpr const char* board = "The RAID board is not functioning correctly, see details for specific problem.";

// A test whose body is the evaluation of one prepared result.
class Evaluation : public Test {
 public:
  Evaluation(int t, int s, LaciDevice& c, Bytes r, RaidDiagMaps m)
      : Test("RaidDiagTest", &c), testNumber(t), subtest(s), controller(c), result(std::move(r)), maps(std::move(m)) {
    interactive = true;
  }
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "Evaluation"; }
  Persistent* Clone() const override { return nullptr; }
  bool DoRun(XmlObject&) override {
    evaluateRaidDiagResult(*this, testNumber, subtest, controller, result.data(), maps);
    return true;
  }
  int testNumber, subtest;
  const LaciDevice& controller;
  Bytes result;
  RaidDiagMaps maps;
};

struct Verdict {
  std::string caption, text;
};

// Short results are padded with zeros to the full 260 bytes. The board id has to be in the
// identify data before the run, because the link speed check depends on it.
Verdict evaluate(int t, int s, Bytes result, RaidDiagMaps maps = {}, std::uint32_t boardId = 0x3245103D) {
  LaciDevice controller("LACI");
  platform::writeLe32(controller.IdControllerData() + laci::boardId, boardId);
  result.resize(raidDiagResultSize);
  Evaluation test(t, s, controller, result, maps);
  XmlObject command("<runTest retries='0'/>");
  XmlObject outcome(test.Run(command));
  const XmlObject* error = outcome.selectNode("error");
  if (outcome.getAttribute("currentState") == "passed") return {};
  // The framework names the device before the evaluation's own text.
  std::string text = error ? error->getText() : "";
  const std::string device = controller.GetCaption() + ", ";
  if (text.compare(0, device.size(), device) == 0) text = text.substr(device.size());
  // A run that did not pass but has no error element yields "(no error)", so it cannot be mistaken
  // for the empty verdict of a pass.
  return {error ? error->getAttribute("caption") : "(no error)", text};
}

// A result with its code in byte 1 and these bytes from offset 4 on.
Bytes result(std::uint8_t code, Bytes from4 = {}) {
  // `from4` may hold at most 256 bytes, the room left after offset 4.
  Bytes r(raidDiagResultSize, 0);
  r[1] = code;
  std::copy(from4.begin(), from4.end(), r.begin() + 4);
  return r;
}

TEST(RaidDiagResult, ResultCodesOfTheOtherDiagnosticsFailWithTheirMessages) {
  const struct {
    std::uint8_t code;
    const char* text;  // empty: passed
  } cases[] = {
      {0, ""},
      {1, "Data Mismatch"},
      {2, "JMQZ Interrupt Status"},
      {12, "Diagnostic Error #12(ch)"},
      {71, "SCSI Data Mismatch"},
      {200, "Diagnostic Error #200(c8h)"},
      {247, "Return SAS Drive Map"},
      {254, "Return SAS Speed Failure Map"},
      {255, "Invalid Test ID"},
  };
  for (const auto& c : cases) {
    const Verdict v = evaluate(3, 2, result(c.code));
    EXPECT_EQ(v.caption, *c.text ? board : "") << int(c.code);
    EXPECT_EQ(v.text, c.text) << int(c.code);
  }
  // Every code has its message or is unlisted; 57 have one.
  int listed = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int code = 2; code <= 255; ++code) listed += raidDiagMessage(static_cast<std::uint8_t>(code)) != nullptr;
  EXPECT_EQ(listed, 57);
}

TEST(RaidDiagResult, DriveAndPhyMapsAreComparedAsUpperCaseTextsWhateverTheCode) {
  RaidDiagMaps drives;
  drives.internal[0] = "00FF";
  drives.external[2] = "0000";
  // Internal map 0 FFh at 4, external map 2 at 12: matching maps pass whatever the result code.
  EXPECT_EQ(evaluate(8, 1, result(7, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), drives).caption, "");
  // List index 8 is offset 12: two internal and two external maps of two bytes each follow offset
  // 4. The low byte comes first, so 10 00 reads as 0010.
  const Verdict mismatch = evaluate(8, 1, result(0, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}), drives);
  EXPECT_EQ(mismatch.caption, "Data Mismatch");
  EXPECT_EQ(mismatch.text, "SAS external drive map2 -actual = 0010, expected = 0000");
  RaidDiagMaps lower;
  // The same value in lower case is a mismatch, since texts are compared and not numbers.
  lower.internal[0] = "00ff";
  EXPECT_EQ(evaluate(8, 1, result(0, {0xFF, 0}), lower).text, "SAS internal drive map0 -actual = 00FF, expected = 00ff");
  RaidDiagMaps phys;
  phys.internal[1] = "0000000F";
  phys.external[5] = "00000000";
  Bytes bytes(32, 0);
  bytes[4] = 0x0F;   // internal phy map 1 at 8
  bytes[28] = 0x01;  // external phy map 5 at 32
  const Verdict phy = evaluate(8, 16, result(9, bytes), phys);
  EXPECT_EQ(phy.caption, "Data Mismatch");
  EXPECT_EQ(phy.text, "SAS external drive map5 -actual = 00000001, expected = 00000000");
  bytes[28] = 0;
  EXPECT_EQ(evaluate(8, 16, result(9, bytes), phys).caption, "");
}

TEST(RaidDiagResult, LinkRatesOnlyOfTheSasBoardAndOnlyNine) {
  Bytes rates(12, 9);
  EXPECT_EQ(evaluate(8, 32, result(0, rates), {}, 0x3225103D).caption, "");
  // 0Ah fails just as 8 does below: the rate is compared for equality with 9, not as a minimum.
  rates[1] = 0x0A;
  const Verdict fast = evaluate(8, 32, result(0, rates), {}, 0x3225103D);
  EXPECT_EQ(fast.caption, board);
  EXPECT_EQ(fast.text, "Connection speed was less than 3 Gbps, External PHY 1 speed = 0a");
  rates[1] = 9;
  // Four external rates come first, so internal PHY 6 is at index 10, which is offset 14 of the
  // result.
  rates[4 + 6] = 8;
  EXPECT_EQ(evaluate(8, 32, result(0, rates), {}, 0x3225103D).text, "Connection speed was less than 3 Gbps, Internal PHY 6");
  // Another board, or a failing code first.
  EXPECT_EQ(evaluate(8, 32, result(0, rates)).caption, "");
  EXPECT_EQ(evaluate(8, 32, result(131, rates), {}, 0x3225103D).text, "SAS rate failed");
}

TEST(RaidDiagResult, TheLedDiagnosticAsksTheOperatorWhateverTheCode) {
  operatorfixture::Operator op;
  // The answers are button indexes: 0 is Yes and passes despite code 40, 1 is No and fails despite
  // code 0.
  op.answers = {0, 1};
  EXPECT_EQ(evaluate(5, 1, result(40)).caption, "");
  const Verdict no = evaluate(5, 1, result(0));
  EXPECT_EQ(no.caption, "Blink Controller LED test failed");
  EXPECT_EQ(no.text, "");
  ASSERT_EQ(op.buttons.size(), 2u);
  EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(op.questions[0], "Did LED(s) blink");
}

}  // namespace
