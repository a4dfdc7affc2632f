/*
 * Drives the test class against a simulated machine whose description supplies firmware variables,
 * a health driver and one DIMM with an SPD image. The MemBist fixture builds that machine through
 * describe, which must come before a test object is made from device(). Cases then run a request,
 * a result or both, with a scripted operator answering the restart warning, and check the outcome
 * text, the variables left behind, the restart requests and the SPD error log. Variables persist
 * between runs on one machine, which is what lets a second test object find what the first
 * requested.
 */
#include "tc/memory/tests/membisttest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/os/power.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/health/healthev.h"
#include "vm/health/healthrequests.h"
#include "vm/memory/machinememory.h"

namespace {

// The comma expression makes setenv run while globals are initialized, before gtest starts a test.
// The last argument 0 keeps a value already present in the environment.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Gives {1, 0} as "01 00". The check before pop_back matters for an empty vector, where there is
// no trailing space to remove.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  if (!text.empty()) text.pop_back();
  return text;
}

// JXTMTR with one error record: flags, DIMM, board, error type, DQ, address, fail data, test mask,
// pattern, seed, loop count.
struct Record {
  // The default 000Fh prints DIMM, board and error type and also meets the condition for updating
  // the SPD log; the fields behind higher flags are filled but stay out of the report.
  std::uint16_t flags = 0x000F;
  std::uint8_t dimm = 4, board = 1, type = 1, dq = 0x2C;
  std::uint64_t address = 0x00000012345678ABull, failData = 0xDEADBEEF00C0FFEEull;
  // Two test bits are set on purpose: 0030h covers MATS and March C, and the report names just the
  // first.
  std::uint16_t testMask = 0x0030, pattern = 0xA5A5;
  std::uint32_t seed = 0x1234ABCD;
  std::uint8_t loops = 7;
};

// Builds the count byte plus 34 record bytes, 35 in all, the least that ReportErrors decodes.
// Writing field by field keeps the struct's padding out of the bytes.
std::vector<std::uint8_t> results(std::uint8_t count, const Record& r) {
  std::vector<std::uint8_t> bytes{count};
  // Appends the low byte first, matching littleEndian on the reading side: 000Fh in two bytes
  // becomes 0F 00.
  auto put = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  put(r.flags, 2);
  put(r.dimm, 1);
  put(r.board, 1);
  // Record byte 4 is not read by the report, but it has to be there or the type would land one
  // byte early.
  put(0, 1);
  put(r.type, 1);
  put(r.dq, 1);
  put(r.address, 8);
  put(r.failData, 8);
  put(r.testMask, 2);
  put(r.pattern, 2);
  // Fills record bytes 27 and 28, so that the seed starts at offset 29, where the report looks for
  // it.
  put(0, 2);
  put(r.seed, 4);
  put(r.loops, 1);
  return bytes;
}

std::string variable(const char* name, const std::vector<std::uint8_t>& value) {
  return std::string("<variable name='") + name + "' bytes='" + hexOf(value) + "'/>";
}

// The firmware variables over the simulated controller (read through "\\.\Imb", written through the
// health driver) and DIMM 4 of board 1, whose SPD error log starts at status 10h/10h, counts 5/2. Each
// description is a machine of its own with a fresh machine state.
class MemBist : public ::testing::Test {
 protected:
  void describe(const std::string& bmc) {
    // Destroys the old machine before the new one is built; a plain assignment would construct the
    // new rig while the old one still exists.
    rig.reset();
    rig = std::make_unique<ramtest::Rig>(
        ramtest::machineWith("", "<healthDriver/><bmc imb='yes'>" + bmc + "</bmc><memory><socket index='0' "
                                 "processor='1' dimm='4' handle='0x1100' spdFile='dimm.spd'/></memory>"),
        "");
    std::string image(256, '\0');
    image[2] = 0x0B;
    // Known starting values make each change visible: an uncorrectable error turns them into 10 19
    // 5 3, a correctable one into 18 10 6 2.
    image[218] = 0x10, image[219] = 0x10, image[220] = 5, image[221] = 2;
    rig->machine.write("dimm.spd", image);
    platform::setMachineMemory(vm::loadMachineMemory(rig->machine.path));
  }
  static std::string run(MemBistTest& test, const std::string& command = "<test/>") {
    return ramtest::outcomeOf(test, command);
  }
  static std::string read(const char* name) {
    std::uint8_t value[256] = {};
    std::uint32_t length = sizeof value;
    // The word "unread" keeps a variable that does not exist apart from one that is empty, which
    // would give an empty string.
    if (!ReadEvThroughIpmi(name, value, length)) return "unread";
    return hexOf(std::vector<std::uint8_t>(value, value + length));
  }
  static int spdByte(std::uint8_t offset) {
    // Addresses DIMM 4 on board 1, the same pair as in Record's defaults, so the helper looks at
    // the DIMM that the reports update. A failed read gives -1, which no byte can equal.
    std::uint8_t block[4] = {0, offset, 4, 1};
    return HealthDriverReadSpdByte(block) ? block[0] : -1;
  }
  static std::string errorLog() {
    // Status bytes print in hex and counts in decimal, so the starting log reads "10 10 5 2".
    return formatString("%02X %02X %d %d", spdByte(218), spdByte(219), spdByte(220), spdByte(221));
  }
  Device& device() { return rig->device; }

  std::unique_ptr<ramtest::Rig> rig;
};

TEST_F(MemBist, TheWarningGivesMinutesUnderTwoHoursElseRoundedHours) {
  // Loop counts add 0.05 minute each to 3.5 and lose the fraction. The time cases sit on both
  // sides of the 120-minute switch, and 127 intervals are 1270 minutes, 21 hours with 10 left
  // over.
  const struct {
    bool timeBased;
    int count;
    const char* first;
  } cases[] = {
      {false, 1, "This test may take take up to 3 minutes or more to complete."},
      {false, 127, "This test may take take up to 9 minutes or more to complete."},
      {true, 5, "This test may take take up to 50 minutes or more to complete."},
      {true, 11, "This test may take take up to 110 minutes or more to complete."},
      {true, 15, "This test may take take up to 2 hours or more to complete."},  // remainder 30 stays
      {true, 16, "This test may take take up to 3 hours or more to complete."},  // remainder 40
      {true, 127, "This test may take take up to 21 hours or more to complete."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemBistTest::GetDurationWarning(c.timeBased, c.count),
              std::string(c.first) + " It will require a reboot of your system. Do you want to continue?")
        << c.timeBased << " " << c.count;
}

// The request run writes the variables and asks for the restart; the firmware's pass sets runMeNow
// for the next discovery, whose run passes and leaves nothing pending.
TEST_F(MemBist, ARequestRunRestartsAndTheNextRunReportsTheFirmwarePass) {
  describe("");
  MemBistTest test(&device());
  {
    // The inner scope ends this operator before the second one is created for the result run.
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    // Answers are button indexes, so 0 is OK and 1 is Cancel.
    operatorAnswers.answers = {0};
    EXPECT_EQ(run(test, "<test membistTimeBased='1' membistTimeOrLoop='5' membistSeed='3735928559'/>"), "passed");
    ASSERT_EQ(operatorAnswers.asked().size(), 1u);
    EXPECT_EQ(operatorAnswers.asked()[0].text,
              MemBistTest::GetDurationWarning(true, 5));
    EXPECT_EQ(operatorAnswers.asked()[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  }
  // The variables are nonzero by now, yet the flag still holds what SetParameters found before the
  // request was written.
  EXPECT_FALSE(test.RunMeNow());
  // Restart flag 2, then the reason in hex: 40000h for the application joined with 1 for
  // maintenance.
  EXPECT_EQ(platform::restartRequests(), (std::vector<std::string>{"2 40001"}));
  EXPECT_EQ(read("JXTDIAG"), "01");
  // Time mode sets 80h, and the count 5 fills the low bits.
  EXPECT_EQ(read("JXTMET"), "85");
  EXPECT_EQ(read("JXTMTC"), "01 00");
  EXPECT_EQ(read("JXTMTD"), "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // 3735928559 is DEADBEEFh, stored low byte first.
  EXPECT_EQ(read("JXTMTS"), "EF BE AD DE");
  EXPECT_EQ(read("JXTMTA"), "00 00 00 00 00 00 00 00 00");
  // The request does not write this one: the simulated firmware leaves it after the restart, equal
  // to JXTMTC because the selected test ran.
  EXPECT_EQ(read("JXTMTF"), "01 00");
  EXPECT_EQ(read("JXTMTR"), "00");

  MemBistTest next(&device());
  operatorfixture::Operator noQuestions(std::make_unique<MemoryTestComponent>());
  // No answer is scripted, because a result run asks nothing; the check on asked() below confirms
  // it.
  EXPECT_EQ(run(next), "passed");
  EXPECT_TRUE(next.RunMeNow()) << "set by SetParameters before the run";
  EXPECT_TRUE(noQuestions.asked().empty());
  // Clearing overwrites with zeros and keeps the length, so the variable still reads, and 19 bytes
  // remain in JXTMTD.
  EXPECT_EQ(read("JXTDIAG"), "00");
  EXPECT_EQ(read("JXTMTD"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_FALSE(MemBistTest::ResultsPending());
  // Still the one restart from the request, so the result run did not ask for another.
  EXPECT_EQ(platform::restartRequests().size(), 1u);
}

TEST_F(MemBist, DecliningTheRestartWritesNothing) {
  describe("");
  MemBistTest test(&device());
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  operatorAnswers.answers = {1};
  // The outcome joins the three ZunError texts with bars; here the last two are empty.
  EXPECT_EQ(run(test), "Reboot canceled by user. ||");
  EXPECT_TRUE(test.IsCanceled());
  // Unread, not zero: the variable was never created, as the refusal is handled before the first
  // write.
  EXPECT_EQ(read("JXTDIAG"), "unread");
  EXPECT_TRUE(platform::restartRequests().empty());
}

// The host ends the warning open when the run is canceled with an empty answer, which reads as "OK".
TEST_F(MemBist, ARunCanceledAtTheWarningWritesNothingAndDoesNotRestart) {
  describe("");
  MemBistTest test(&device());
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  operatorAnswers.type({""});
  // Cancels while the question is open, so IsCanceled is already true when the empty answer comes
  // back. Without that check in RequestAndReboot, the answer would count as index 0 and restart
  // the machine.
  operatorAnswers.onQuestion = [&] { test.Cancel(); };
  EXPECT_EQ(operatorfixture::outcomeOf(test), "canceled");
  EXPECT_EQ(operatorAnswers.asked().size(), 1u);
  EXPECT_EQ(read("JXTDIAG"), "unread");
  EXPECT_EQ(read("JXTMTS"), "unread");
  EXPECT_TRUE(platform::restartRequests().empty());
}

// Results the firmware left: the run's outcome, the DIMM's SPD error log after it, and whether the
// results are still pending.
TEST_F(MemBist, TheResultRunReportsTheFirmwareOutcomeAndEmptiesTheVariables) {
  Record all;
  // Sets every flag that the report tests, so all optional fields appear in the text.
  all.flags = 0x0FFF;
  all.type = 0;
  Record noSpd;
  // 000Bh lacks only 0004h of the four low flags. The printed details stay the same as for 000Fh,
  // and the SPD log must not change.
  noSpd.flags = 0x000B;
  Record unknownType;
  // Claims DIMM and error type but no board. Type 7 has no label and mask 0040h no table entry, so
  // the details end after the DIMM.
  unknownType.flags = 0x0009;
  unknownType.type = 7;
  unknownType.testMask = 0x0040;
  const std::string firstSeed = "Seed:0x1234ABCD, ";
  const std::string untouched = "10 10 5 2";
  const struct {
    const char* name;
    std::string variables, outcome, errorLog;
    // True just where a variable could not be read: that error is thrown before ClearResults, and
    // the nonzero JXTMTC remains.
    bool pending;
    // Holds the character codes '5' for memory errors and '6' for tests that did not run, and 0
    // for a pass or an unreadable variable.
    std::int32_t lastOutcome;
  } cases[] = {
      {"every selected test ran, no errors",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", {0}), "passed", untouched, false, 0},
      {"the selected test did not run",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {0, 0}) + variable("JXTMTR", {0}),
       "Selected MEMBIST tests did not execute |Tests that did not execute: Sequential\n|", untouched, false, '6'},
      {"one of two did not run",
       variable("JXTMTC", {3, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", {0}),
       "Selected MEMBIST tests did not execute |Tests that did not execute: Init\n|", untouched, false, '6'},
      {"an uncorrectable error on DIMM 4 of board 1",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", results(1, Record{})),
       "MEMBIST Error |" + firstSeed + "DIMM:4, Board:1, Error Type:Uncorrectable, Test:MATS, |0", "10 19 5 3", false,
       '5'},
      {"a correctable error with every field",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", results(2, all)),
       "MEMBIST Error |" + firstSeed +
           "DIMM:4, Board:1, Error Type:Correctable, DQ:2C, Address:0x00000012345678AB, "
           "Fail Data:0xDEADBEEF00C0FFEE, Test:MATS, Pattern:0xA5A5, Loop Count:7, |0",
       "18 10 6 2", false, '5'},
      {"without the flag 0004h the log stays",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", results(1, noSpd)),
       "MEMBIST Error |" + firstSeed + "DIMM:4, Board:1, Error Type:Uncorrectable, Test:MATS, |0", untouched, false, '5'},
      {"an unknown error type and a test the table does not name",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", results(1, unknownType)),
       "MEMBIST Error |" + firstSeed + "DIMM:4, |0", untouched, false, '5'},
      {"a count of 128 is errors too",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", results(0x80, Record{})),
       "MEMBIST Error |" + firstSeed + "DIMM:4, Board:1, Error Type:Uncorrectable, Test:MATS, |0", "10 19 5 3", false,
       '5'},
      {"a record cut short is not decoded",
       variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}) + variable("JXTMTR", {1, 0x0F, 0, 4, 1}),
       "MEMBIST Error |The error record is incomplete (4 of 34 bytes).|0", untouched, false, '5'},
      {"no finished mask to read", variable("JXTMTC", {1, 0}) + variable("JXTMTR", {0}),
       "Unable to read the MEMBIST results |The firmware variable JXTMTF could not be read.|", untouched, true, 0},
      {"no results to read", variable("JXTMTC", {1, 0}) + variable("JXTMTF", {1, 0}),
       "Unable to read the MEMBIST results |The firmware variable JXTMTR could not be read.|", untouched, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so the log counts and variables of one case cannot carry over
    // into the next.
    describe(c.variables);
    MemBistTest test(&device());
    operatorfixture::Operator noQuestions(std::make_unique<MemoryTestComponent>());
    EXPECT_EQ(run(test), c.outcome);
    EXPECT_TRUE(noQuestions.asked().empty());
    EXPECT_EQ(test.LastOutcome(), c.lastOutcome);
    EXPECT_EQ(errorLog(), c.errorLog);
    EXPECT_EQ(MemBistTest::ResultsPending(), c.pending);
  }
}

// The outcome travels with the state; a later request run is judged on its own.
TEST_F(MemBist, TheLastOutcomeIsKeptButARequestRunAfterAnErrorPasses) {
  describe(variable("JXTMTC", {1, 0}) + variable("JXTMTF", {0, 0}) + variable("JXTMTR", {0}));
  MemBistTest test(&device());
  // Fails with '6' and empties the variables, which is why the restored test below makes a request
  // instead of reading results.
  EXPECT_NE(run(test), "passed");
  optstream out;
  out.writeObjectPointer(&test);
  iptstream in(out.buffer(), iptstream::memory);
  MemBistTest* restored = nullptr;
  in.readPersistentPointer(restored);
  // Takes ownership before the assertion, so the object is freed even if a later check ends the
  // test.
  std::unique_ptr<MemBistTest> owner(restored);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->LastOutcome(), '6');
  restored->SetDevice(&device());
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  operatorAnswers.answers = {0};
  // Passes only because DoRun resets the outcome first; a '6' left over from the stream would make
  // it return false.
  EXPECT_EQ(run(*restored), "passed");
  EXPECT_EQ(platform::restartRequests().size(), 1u);
}

}  // namespace

namespace {

// What the firmware leaves after the restart, as the description tells it, decides the next run.
TEST_F(MemBist, TheFirmwareOutcomeAfterTheRestartDecidesTheNextRun) {
  const struct {
    std::string membist, outcome, errorLog;
  } cases[] = {
      {"<membist results='" + hexOf(results(1, Record{})) + "'/>",
       "MEMBIST Error |Seed:0x1234ABCD, DIMM:4, Board:1, Error Type:Uncorrectable, Test:MATS, |77", "10 19 5 3"},
      {"<membist ran='0'/>", "Selected MEMBIST tests did not execute |Tests that did not execute: Sequential\n|",
       "10 10 5 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.membist);
    describe(c.membist);
    MemBistTest request(&device());
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    operatorAnswers.answers = {0};
    // The request must pass first, since its restart is what makes the simulated firmware leave
    // the results described in the case.
    ASSERT_EQ(run(request, "<test membistSeed='77'/>"), "passed");
    MemBistTest result(&device());
    // The seed 77 returns as the last part of the error text because it is this run's parameter;
    // the seed inside the details comes from the record.
    EXPECT_EQ(run(result, "<test membistSeed='77'/>"), c.outcome);
    EXPECT_EQ(errorLog(), c.errorLog);
    EXPECT_FALSE(MemBistTest::ResultsPending());
  }
}

// The catalog always offers the test, once even where the firmware adds it again; identification only
// where JXTMTE starts with a nonzero byte.
TEST_F(MemBist, IdentificationOffersTheTestWhenTheFirmwareDoes) {
  // The second case has a nonzero byte in the wrong place and the third has no variable at all;
  // both must count as not offered.
  const struct {
    const char* variables;
    bool offered;
  } cases[] = {{"<variable name='JXTMTE' bytes='01'/>", true},
               {"<variable name='JXTMTE' bytes='00 01'/>", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables);
    describe(c.variables);
    EXPECT_EQ(rig->identify().selectNode("test[@name='membistTest']") != nullptr, c.offered);
    XmlObject catalog;
    catalog.setName("device");
    rig->device.DoID(catalog, true);
    EXPECT_NE(catalog.selectNode("test[@name='membistTest'][@romTest='1']"), nullptr) << catalog.toString();
    // Exactly one entry, also in the first case, where the firmware enables the test as well.
    EXPECT_EQ(catalog.selectNodes("test", "@name='membistTest'").size(), 1u) << catalog.toString();
  }
}

}  // namespace
