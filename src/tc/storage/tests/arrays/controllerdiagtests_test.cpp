#include "tc/storage/tests/arrays/controllerdiagtests.h"

#include <gtest/gtest.h>

#include "common/xml/xmlobject.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/arrays/firmwarefixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using firmwaretest::Bytes;
using firmwaretest::Firmware;
using storagetest::firstErrorOf;
using storagetest::runTestWith;

}  // namespace

TEST(PicInterruptLine, OnlyAnOkLinePassesAndARefusedReadFails) {
  struct Case {
    std::uint8_t condition;
    bool refused;
    const char* error;
  } cases[] = {{0, false, nullptr},
               {1, false, "Bad PIC interrupt line condition: Low"},
               {2, false, "Bad PIC interrupt line condition: High"},
               {3, false, "Bad PIC interrupt line condition: Unknown"},
               {0xFF, false, "Bad PIC interrupt line condition: Unknown"},
               {0, true, "The PIC interrupt line condition could not be read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.condition});
    Firmware f;
    f.vendor[0xE3] = {c.condition};
    if (c.refused) f.refused = 0xE3;
    PICInterruptLineTest test(f.controller());
    const XmlObject r = runTestWith(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstErrorOf(r).rfind(c.error, 0), 0u) << firstErrorOf(r);
    }
  }
}

TEST(ControllerDiagnostics, TheEccCountIsHeldToItsMaximum) {
  struct Case {
    const char* attributes;
    std::uint32_t count;
    std::uint8_t echoedTest;
    const char* error;
  } cases[] = {{"", 0, 1, nullptr},
               {"", 1, 1, "Data Mismatch: Number of ECC counts: Expected = 0, Actual = 1"},
               {"ECC_Counts='0000'", 1, 1, "Data Mismatch: Number of ECC counts"},
               {"ECC_Counts='5'", 5, 1, nullptr},
               {"ECC_Counts='5'", 6, 1, "Data Mismatch: Number of ECC counts: Expected = 5, Actual = 6"},
               // No number at all is refused before the controller is asked.
               {"ECC_Counts='x9'", 1, 1, "Parameter outside acceptable range: Parameter ECC_Counts: You entered x9"},
               {"ECC_Counts='9'", 0, 0,
                "Data Mismatch: Expected results for diagnostics Test: Expected = 01 (0100), Actual = 00 (0000)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    Firmware f;
    Bytes answer(260, 0);
    answer[0] = c.echoedTest;
    if (c.echoedTest) answer[3] = 0x01;  // 0100h
    platform::writeLe32(&answer[4], c.count);
    f.results[256] = answer;
    SASEccCntTest test(f.controller());
    const XmlObject r = runTestWith(test, c.attributes);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstErrorOf(r);
    if (c.error) {
      EXPECT_EQ(firstErrorOf(r).rfind(c.error, 0), 0u) << firstErrorOf(r);
    }
  }
  SASEccCntTest test(nullptr);
  XmlObject entry(test.ToXml());
  const XmlObject* parameter = entry.selectNode("parameter", "@name='ECC_Counts'");
  ASSERT_NE(parameter, nullptr);
  EXPECT_EQ(parameter->getAttribute("defaultValue"), "0000");
  EXPECT_EQ(parameter->getAttribute("type"), "int");
}

TEST(ControllerDiagnostics, TheBracketLedsAreAskedAboutOnlyAfterTheFirmwareEchoedTheStart) {
  struct Case {
    bool echoes;
    int answer;
    const char* error;
    std::size_t questions;
  } cases[] = {{true, 0, nullptr, 1},
               {true, 1, "Blink Controller LED test failed", 1},
               {false, 0, "Data Mismatch: Expected results for diagnostics Test: Expected = 05 (0010), Actual = 00 (0000)", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Firmware f;
    if (c.echoes) f.results[16] = Bytes{5, 0, 0x10, 0};
    SASControllerLEDTest test(f.controller());
    operatorfixture::Operator op;
    op.answers = {c.answer};
    // The blinking is noted with its stop while it is asked about.
    const std::string kept = keptStateFile("diskbench.ledpattern.", f.controller()->GetName());
    std::string noted;
    op.onQuestion = [&] { readKeptState(kept, noted); };
    const XmlObject r = runTestWith(test);
    std::string text;
    EXPECT_FALSE(readKeptState(kept, text));
    EXPECT_EQ(noted, c.questions ? "052000\n" : "");
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstErrorOf(r).rfind(c.error, 0), 0u) << firstErrorOf(r);
    }
    EXPECT_EQ(op.questions.size(), c.questions);
    // The second command follows whatever the answer was.
    ASSERT_EQ(f.starts.size(), c.questions ? 2u : 1u);
    if (c.questions) {
      EXPECT_EQ(platform::readLe16(&f.starts[1][2]), 32u);
    }
    // What a host killed at the question leaves: the controller's put-back sends the stop.
    if (noted.empty()) continue;
    ASSERT_TRUE(keepState(kept, noted));
    SesEnclosureTest::PutBackLeftLeds(*f.controller());
    ASSERT_EQ(f.starts.size(), 3u);
    EXPECT_EQ(platform::readLe16(&f.starts[2][2]), 32u);
    EXPECT_FALSE(readKeptState(kept, text));
  }
}

// Another job's run on the controller holds it: let in, this run started the LEDs blinking under that
// one's question and stopped them under it. It asks and sends nothing.
TEST(ControllerDiagnostics, TheBracketLedTestFindingItsControllerHeldElsewhereAsksAndSendsNothing) {
  Firmware f;
  f.results[16] = Bytes{5, 0, 0x10, 0};
  SASControllerLEDTest test(f.controller());
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, f.controller()));
  operatorfixture::Operator op;
  op.answers = {0};
  const XmlObject r = runTestWith(test);
  EXPECT_EQ(r.getAttribute("currentState"), "failed");
  EXPECT_EQ(firstErrorOf(r).rfind("Device in use", 0), 0u) << firstErrorOf(r);
  EXPECT_TRUE(op.questions.empty());
  EXPECT_TRUE(f.starts.empty());
}

TEST(SasLinkSpeed, TheDrivesRateIsHeldToTheChosenMinimum) {
  struct Case {
    const char* attributes;
    std::int32_t rate;
    const char* state;
  } cases[] = {{"MinLinkSpeed='3.0 GBPS'", 10, "passed"}, {"MinLinkSpeed='3.0 GBPS'", 8, "failed"},
               {"MinLinkSpeed='6.0 GBPS'", 10, "passed"}, {"MinLinkSpeed='1.5 GBPS'", 0, "failed"},
               // No choice is the catalog's default, 1.5 Gbps; a caption is no choice and fails.
               {"", 0, "failed"},                        {"", 8, "passed"},
               {"MinLinkSpeed='3.0 Gbps'", 10, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attributes << " " << c.rate);
    struct Drive : ScsiDisk {
      std::int32_t rate = 0;
      Drive() : ScsiDisk("Disk", nullptr, 0, 1, 0, nullptr, false) {}
      std::int32_t GetLinkRate() override { return rate; }
    } drive;
    drive.rate = c.rate;
    SasVerLinkSpeedTest test("SasVerLinkSpeedTest", &drive);
    EXPECT_EQ(runTestWith(test, c.attributes).getAttribute("currentState"), c.state);
  }
  SasVerLinkSpeedTest test;
  XmlObject entry(test.ToXml());
  const XmlObject* parameter = entry.selectNode("parameter", "@name='MinLinkSpeed'");
  ASSERT_NE(parameter, nullptr);
  EXPECT_EQ(parameter->getAttribute("Default"), "1.5 GBPS");
  EXPECT_EQ(parameter->selectNodes("TextItem").size(), 3u);
  EXPECT_TRUE(test.LocksDevice());
}
