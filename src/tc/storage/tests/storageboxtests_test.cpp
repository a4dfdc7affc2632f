/*
 * Runs the storage box, battery and fan tests against simulated firmware and checks the resulting
 * state and error text. Most tests walk a table of cases: each case sets up a new Box, runs the
 * test through storagetest::runTestWith and compares the first error with the expected beginning.
 * The fan tests add a Fans fixture that answers speed controls, and their bodies are disabled
 * tests that a parent test starts in a child process on a fast clock. A case must set its replies
 * in the Box before the run, since the test reads them from there.
 */
#include "tc/storage/tests/storageboxtests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "platform/ses_layout.h"
#include "tc/storage/tests/firmwarefixture.h"
#include "tc/storage/tests/fantests.h"
#include "tc/storage/tests/operatorscript.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using firmwaretest::Bytes;

using Box = firmwaretest::Firmware;

XmlObject run(::Test& test, const std::string& attributes = "") { return storagetest::runTestWith(test, attributes); }
std::string firstError(const XmlObject& r) { return storagetest::firstErrorOf(r); }

// Lays out the 48 bytes that JbodVersions::Of cuts apart: versions at 0, names at 16 and 32. Each
// text must fit in 16 bytes, or it would run into the next field or past the end. Shorter text
// leaves zeros, which end a name.
Bytes versionBlock(const std::string& versions, const std::string& wwn1, const std::string& wwn2) {
  Bytes block(48, 0);
  std::copy(versions.begin(), versions.end(), block.begin());
  std::copy(wwn1.begin(), wwn1.end(), block.begin() + 16);
  std::copy(wwn2.begin(), wwn2.end(), block.begin() + 32);
  return block;
}

}  // namespace

TEST(JbodVersions, EachVersionIsHeldToItsParameterAndAFailedReadFails) {
  struct Case {
    const char* parameters;
    bool refused;
    const char* error;  // null: passes
  } cases[] = {
      {"", false, nullptr},
      {"SEPPSoCVer='1.02' FANPSoCVer='F001' LEDPSoC1Ver='L1.0' LEDPSoC2Ver='L2.0'", false, nullptr},
      {"SEPPSoCVer='1.03'", false, "SEP PSoC version mismatch: SEP PSoC version: Expected = 1.03, Actual = 1.02"},
      {"SEPPSoCVer='1.03' LEDPSoC2Ver='L2.1'", false, "SEP PSoC version mismatch"},
      // Only the second LED set: a different SEP version is not looked at.
      {"LEDPSoC2Ver='L2.1'", false, "LED PSoC(2) version mismatch: LED PSoC(2) version: Expected = L2.1, Actual = L2.0"},
      {"FANPSoCVer='F002'", false, "Fan PSoC version mismatch"},
      {"", true, "The JBOD versions could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    Box box;
    // Cut in fours, the text gives SEP "1.02", fan "F001" and the LEDs "L1.0" and "L2.0".
    box.vendor[0xDF] = versionBlock("1.02F001L1.0L2.0", "", "");
    if (c.refused) box.refused = 0xDF;
    SASJBODPSoCTest test(box.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      // Only the beginning is compared, so a case can give the caption alone or the caption with
      // its detail.
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

TEST(JbodVersions, TheExpanderNamesDifferOnlyPastTheirFirstSixBytes) {
  // The second pair differs at its 14th digit, past the twelve that are compared, so it passes.
  // The third differs at the 10th digit and fails on the heads "500605B00002" and "500605B00102".
  struct Case {
    const char *wwn1, *wwn2, *error;
  } cases[] = {
      {"500605B0000272A0", "500605B0000272A4", nullptr},
      {"500605B0000272A0", "500605B0000273A0", nullptr},
      {"500605B0000272A0", "500605B0010272A0", "Data Mismatch: First 6 bytes of both the WWNs should match, WWN1 = "
                                               "500605B00002, WWN2 = 500605B00102"},
      {"500605B0000272A0", "500605B0000272A0", "Invalid WWN"},
      // A refused read would give two empty, equal names.
      {"", "", "Invalid WWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wwn2);
    Box box;
    // Each name fills its 16-byte field: the first does not run into the second.
    box.vendor[0xDF] = versionBlock("1.02F001L1.0L2.0", c.wwn1, c.wwn2);
    SASJBODWWNTest test(box.controller());
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
  // The refused read has to end with its own error: readVersions throws before the names are
  // compared, so "Invalid WWN" must not appear.
  Box box;
  box.refused = 0xDF;
  SASJBODWWNTest test(box.controller());
  EXPECT_EQ(firstError(run(test)).rfind("The JBOD versions could not be read", 0), 0u);
}

TEST(PowerRevisions, BothSuppliesAreHeldToTheirValuesAndAMissingRecordFails) {
  // The record after a firmware descriptor: 10h, -, 06h, -, supply 1's four digits, -, supply 2's.
  auto buffer = [](Bytes supply1, Bytes supply2, std::uint8_t first = 0xD0) {
    // The 12 bytes before the record include a descriptor with 11h and 05h where a record has 10h
    // and 06h, so the search has to pass over it. The record then takes bytes 12 to 27 of 28, the
    // last place where 16 bytes still fit.
    Bytes b = {first, 0, 0, 20, 0x11, 0, 0x05, 0, 0, 0, 0, 0};
    Bytes record = {0x10, 0, 0x06, 0};
    record.insert(record.end(), supply1.begin(), supply1.end());
    record.insert(record.end(), 4, 0);
    record.insert(record.end(), supply2.begin(), supply2.end());
    b.insert(b.end(), record.begin(), record.end());
    return b;
  };
  const Bytes r1025 = {'1', '0', '2', '5'}, r2000 = {'2', '0', '0', '0'}, absent = {0, 0, 0, 0};
  // In "supply 2 differs first", supply 1 differs at the fourth digit (1024 against 1025) and
  // supply 2 at the first (3000 against 2000), so the error names supply 2. The case without an
  // expected value fails because supply 1 is compared even then.
  struct Case {
    const char* what;
    Bytes data;
    const char* parameters;
    const char* error;
  } cases[] = {
      {"one supply", buffer(r1025, absent), "expectedValue1='1025'", nullptr},
      {"two supplies", buffer(r1025, r2000), "expectedValue1='1025' expectedValue2='2000'", nullptr},
      {"four characters compared", buffer(r1025, absent), "expectedValue1='10250'", nullptr},
      {"no expected value", buffer(r1025, absent), "", "Power supply 1 revision level mismatch"},
      {"absent supply 1", buffer(absent, absent), "expectedValue1='0000'", nullptr},
      {"supply 2 differs first", buffer(r1025, r2000), "expectedValue1='1024' expectedValue2='3000'",
       "Power supply 2 revision level mismatch: Power supply 2 mismatch -- expected=3000 , actual=2000"},
      {"supply 1", buffer(r1025, r2000), "expectedValue1='1125' expectedValue2='2000'",
       "Power supply 1 revision level mismatch: Power supply 1 mismatch -- expected=1125 , actual=1025"},
      {"not a D0h buffer", buffer(r1025, absent, 0xD1), "expectedValue1='1025'", "No power supply revision record"},
      {"no record", Bytes{0xD0, 0, 0, 4, 0x11, 0, 0x05, 0}, "expectedValue1='0000'", "No power supply revision record"},
      {"refused", Bytes{}, "expectedValue1='0000'", "The power supply revisions could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    if (!c.data.empty()) box.e.devices[0].buffers[0xD0] = c.data;
    // Empty data stands for a read that fails, which must be reported differently from a buffer
    // that came without a record.
    if (c.data.empty()) box.e.failing[ses::buffer] = true;
    SESPowerRevisionLevelTest test(box.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

// The cases mark both limits: a current of 4Fh passes and 50h fails, while status 20h fails and
// DFh, which has every bit but that one, passes.
TEST(LoadCurrent, TheBatteryStatusAndCurrentAreHeldToTheirLimits) {
  struct Case {
    std::uint8_t status, current;
    bool refused;
    const char* state;
  } cases[] = {{0x00, 0x4F, false, "passed"}, {0x00, 0x50, false, "failed"}, {0x20, 0x10, false, "failed"},
               {0xDF, 0x00, false, "passed"}, {0x00, 0x00, true, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.status} << " " << int{c.current});
    Box box;
    Bytes reply(16, 0);
    // The reply carries the status at byte 2 and the current at byte 5; the other bytes stay zero.
    reply[2] = c.status;
    reply[5] = c.current;
    box.i2c[0xC3] = reply;
    if (c.refused) box.refused = 0xD4;
    LoadCurrentTest test(box.controller(), "LoadCurrentTest2", "Load current battery test 2", "d", 0xC3);
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.state);
    if (c.refused) {
      EXPECT_EQ(firstError(r).rfind("The battery could not be read", 0), 0u) << firstError(r);
    }
  }
  // Without a controller the test must throw. DoRun is called directly here, so the exception
  // itself is seen and not a result document.
  LoadCurrentTest none(nullptr, "LoadCurrentTest1", "c", "d", 0xC1);
  XmlObject command("<runTest/>");
  EXPECT_THROW(none.DoRun(command), ZunError);
}

// ---- fans: the waits run on a fast clock ----

namespace {

// Fans whose reported speed follows a control's code (the `stuck` one keeps its own).
struct Fans {
  Box box;
  std::vector<std::uint8_t> speeds;
  int stuck = -1;
  std::vector<Bytes> controls;
  explicit Fans(std::vector<std::uint8_t> start) : speeds(std::move(start)) {
    sestest::Device& d = box.e.devices[0];
    d.counts[ses::typeCooling] = static_cast<std::uint16_t>(speeds.size());
    refresh();
    box.e.onControl = [this](sestest::Device&, const sestest::Tunnel& t) {
      if (t.a != ses::typeCooling) return;
      controls.push_back(t.data);
      // Each fan has four bytes in the control: the select bit is in the first and the speed code
      // in the low three bits of the last. Fans beyond the data, fans not selected and the stuck
      // one keep their speed.
      for (std::size_t i = 0; i < speeds.size() && i * 4 + 4 <= t.data.size(); ++i)
        if ((t.data[i * 4] & ses::select) && static_cast<int>(i) != stuck) speeds[i] = t.data[i * 4 + 3] & 7;
      refresh();
    };
  }
  void refresh() {
    Bytes status;
    // The last status byte is 20h with the speed code in its low bits, so speed 3 is reported as
    // 23h.
    for (std::uint8_t s : speeds) status.insert(status.end(), {0x01, 0, 0, static_cast<std::uint8_t>(0x20 | s)});
    box.e.devices[0].elements[ses::typeCooling] = status;
  }
};

}  // namespace

// The child is disabled so that a normal run skips it and its waits do not take real time.
TEST(FanSpeeds, TheFansGoToFullSpeedAndBack) { storagetest::runOnFastClock("FanSpeedsChild.DISABLED_FullSpeed"); }

TEST(FanSpeedsChild, DISABLED_FullSpeed) {
  {
    // 3, 5, 5: all asked for 7, then all set to the first fan's 3.
    Fans fans({3, 5, 5});
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(run(test).getAttribute("currentState"), "passed");
    // Two controls are expected, one to full speed and one back.
    ASSERT_EQ(fans.controls.size(), 2u);
    EXPECT_EQ(fans.controls[0], (Bytes{0x80, 0, 0, 7, 0x80, 0, 0, 7, 0x80, 0, 0, 7}));
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 3}));
  }
  {
    // A stuck fan fails the test, and the fans are set back first.
    Fans fans({3, 5, 6});
    fans.stuck = 2;
    SESFanSpeedTest test(fans.box.controller());
    const XmlObject r = run(test);
    EXPECT_EQ(firstError(r), "Data Mismatch: actual speed=06, expected speed = 07");
    // The second control must be sent even though the check failed. Fans 0 and 1 return to 3, and
    // the stuck one still reports 6.
    ASSERT_EQ(fans.controls.size(), 2u);
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 6}));
  }
  {
    // No cooling element: a clear failure and nothing written.
    Fans fans({});
    // The constructor stored a count of zero; erasing the entry leaves the device with no cooling
    // count at all.
    fans.box.e.devices[0].counts.erase(ses::typeCooling);
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(firstError(run(test)).rfind("No fan modules detected", 0), 0u);
    EXPECT_TRUE(fans.controls.empty());
  }
}

TEST(FanSpeeds, TheDrawerSpeedsTheFansUpAndDown) { storagetest::runOnFastClock("FanSpeedsChild.DISABLED_Drawer"); }

// The operator's hands open and close the drawer at the prompts; a fan that does not follow fails.
TEST(FanSpeedsChild, DISABLED_Drawer) {
  // Both directions need a change of 3 to pass: from 2 to 5 and back to 2. A rise of 2 stops at 4
  // and fails, and a fall of 2 from 5 stops at 3 and fails.
  struct Case {
    int rise;        // what the open drawer adds
    int fall;        // what closing takes off again
    const char* error;
  } cases[] = {{3, 3, nullptr}, {2, 2, "Fan did not accelerate.: Fan 0"}, {3, 2, "Fan did not decelerate.: Fan 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rise);
    Fans fans({2, 2});
    SESCheckFanSpeedTest test(fans.box.controller());
    operatorscript::Operator op;
    // The speeds change while a question is being answered, so the test reads new values after it.
    // The second question brings the open drawer's speed and the third the closed one's; the first
    // changes nothing. The status bytes are written directly, as no control is involved.
    op.onQuestion = [&] {
      auto& status = fans.box.e.devices[0].elements[ses::typeCooling];
      if (op.questions.size() == 2)
        for (std::size_t i = 0; i < fans.speeds.size(); ++i) status[i * 4 + 3] = static_cast<std::uint8_t>(0x20 | (2 + c.rise));
      if (op.questions.size() == 3)
        for (std::size_t i = 0; i < fans.speeds.size(); ++i)
          status[i * 4 + 3] = static_cast<std::uint8_t>(0x20 | (2 + c.rise - c.fall));
    };
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
    // A fan that did not speed up ends the test after the second question, so the third is asked
    // only in the other cases.
    EXPECT_EQ(op.questions.size(), c.error && c.rise == 2 ? 2u : 3u);
  }
  Fans fans({});
  fans.box.e.devices[0].counts.erase(ses::typeCooling);
  SESCheckFanSpeedTest test(fans.box.controller());
  operatorscript::Operator op;
  EXPECT_EQ(firstError(run(test)).rfind("No fan modules detected", 0), 0u);
  // With no fans the test must fail before it asks the operator to do anything.
  EXPECT_TRUE(op.questions.empty());
}
