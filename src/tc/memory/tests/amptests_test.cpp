/*
 * Runs the three mode tests against imitated hardware and a scripted operator, mostly comparing
 * one string that joins the outcome, the questions asked and the progress reached. The mirrored
 * test gets its tables from the health driver described to the rig, while the online-spare and
 * RAID tests read a RecordDevice installed through setAmpDevice. Such a device is a local object,
 * so the pointer is set back to null once a run is over. Other cases cover cancels, failure codes
 * kept between runs, and the catalog.
 */
#include "tc/memory/tests/amptests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/machine/device.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/memoryusage.h"

namespace {

// Set while the namespace's variables are initialized, ahead of the test bodies. The last argument
// of 0 keeps a value that is already in the environment, and the comma expression only serves to
// give the constant a value.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Builds a zeroed record of the given size, puts 32-bit values at byte offsets and prints it as
// hex pairs. On a little-endian machine {{0, 5}} with size 24 gives "05 00 00 00 " and then twenty
// times "00 ". Each offset has to leave room for four bytes.
std::string words(std::initializer_list<std::pair<int, std::uint32_t>> values, int size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
  for (auto [offset, value] : values) std::memcpy(bytes.data() + offset, &value, 4);
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  return text;
}

// A health driver's memory tables for the mirrored mode: two cartridges, cartridge 1 online and
// mirrored, its DIMMs in use. `switchAfter` > 0 turns cartridge 1's health to "mirrored DIMM error"
// after that many requests of its status (the error injection switch).
std::string mirroredTables(std::uint32_t mirrorValue, std::uint32_t subsystem, int switchAfter, bool dimmsReadable = true) {
  // Code 1700 is the configuration, 1701 the subsystem, 1705 a cartridge and 1707 a DIMM. The
  // offsets are those the mirrored test reads: 104 for the mode value, 0 for the subsystem status,
  // 4 and 12 for a cartridge's state and health.
  std::string tables = "<table code='1700' bytes='" + words({{0, 8}, {4, 2}, {104, mirrorValue}}, 116) + "'/>" +
                       "<table code='1701' bytes='" + words({{0, subsystem}}, 24) + "'/>" + "<table code='1705' param='1' bytes='" +
                       words({{0, 1}, {4, 2}, {12, 8}}, 60) + "'";
  // The cartridge element is still open at this point, so the change can be added as further
  // attributes. With 1, the walk before the switch sees health 8 and the walk after it sees 9, as
  // each walk asks for the cartridge's status once.
  if (switchAfter > 0)
    tables += formatString(" after='%d' then='%s'", switchAfter, words({{0, 1}, {4, 2}, {12, 9}}, 60).c_str());
  tables += "/>";
  // Without this table the DIMM request fails, which the mirrored test counts as an unhealthy
  // DIMM.
  if (dimmsReadable) tables += "<table code='1707' param='1' bytes='" + words({{12, 2}}, 56) + "'/>";
  return tables;
}

class Amp : public ::testing::Test {
 protected:
  // The old rig is destroyed before the new one is built; the assignment alone would keep both
  // alive for a moment.
  void describe(const std::string& health, const char* present = "yes") {
    rig.reset();
    rig = std::make_unique<ramtest::Rig>(
        ramtest::machineWith("", std::string("<healthDriver present='") + present + "'>" + health + "</healthDriver>"), "");
  }
  // The outcome, the questions asked, and the progress where the run ended.
  std::string runWith(AmpTest& test, std::vector<int> answers) {
    // The answers are button indexes in the order of the questions. Where nothing is asked, the
    // joined string has two spaces in a row, as in "passed  0".
    operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
    operatorAnswers.answers = std::move(answers);
    const std::string outcome = ramtest::outcomeOf(test);
    std::string asked;
    for (const operatorfixture::Question& q : operatorAnswers.asked()) asked += "[" + q.text + "]";
    return outcome + " " + asked + " " + std::to_string(test.GetPercentComplete());
  }
  std::unique_ptr<ramtest::Rig> rig;
};

TEST_F(Amp, TheMirroredModeTestWalksTheOperatorThroughTheSwitch) {
  const std::string flip =
      "[Please flip the memory error injection switch.  Click OK after the switch has been flipped.]";
  // An answer of 1 to the second question is No. The progress is 0 in the failing cases because
  // the mirrored test moves it only at its end. Cases that fail before the switch question have no
  // answers and expect no question.
  const struct {
    const char* name;
    std::string health;
    const char* present;
    std::vector<int> answers;
    std::string outcome;
  } cases[] = {
      {"the switch takes and the LEDs are on", mirroredTables(1, 5, 1), "yes", {0, 0},
       "passed " + flip + "[Are the Memory Error LEDs on?] 100"},
      {"the LEDs are not on", mirroredTables(1, 5, 1), "yes", {0, 1},
       "Memory leds are not functional || " + flip + "[Are the Memory Error LEDs on?] 0"},
      {"the switch does not take", mirroredTables(1, 5, 0), "yes", {0},
       "Unable to cause a switchover to the recovery mode || " + flip + " 0"},
      {"no health driver", "", "no", {}, "Health driver not loaded ||  0"},
      {"mirroring not configured", mirroredTables(0, 5, 1), "yes", {},
       "Advanced Memory Preservation mode is not configured for mirrored mode ||  0"},
      {"the subsystem is not mirrored", mirroredTables(1, 7, 1), "yes", {},
       "Advanced Memory Preservation mode is not configured for mirrored mode ||  0"},
      {"a DIMM status that cannot be read", mirroredTables(1, 5, 1, false), "yes", {},
       "Unexpected memory DIMM status ||  0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c.health, c.present);
    AmpMirrorTest test(&rig->device);
    EXPECT_EQ(runWith(test, c.answers), c.outcome);
  }
}

// Records by request code, cartridge and DIMM (the header's bytes 0-1, 8 and 9), each behind the two
// bytes the answer starts with.
class RecordDevice : public platform::Device {
 public:
  // Returns 0 on success and a nonzero number otherwise. A request without a matching record
  // fails, which the tests under check see as a missing record.
  int control(std::uint32_t, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    const auto* header = static_cast<const std::uint8_t*>(in);
    // The lookup below reads header bytes 8 and 9, so a shorter request is refused first.
    if (inSize < 10) return 87;
    // The request code is put together with its low byte first: 1700 is 0x06A4 and arrives as A4
    // 06.
    const auto it = records.find({static_cast<std::uint16_t>(header[0] | header[1] << 8), header[8], header[9]});
    if (it == records.end()) return 31;
    // Clearing the whole answer first gives zeros for the two leading bytes and for whatever lies
    // beyond the 64-byte record.
    std::memset(out, 0, outSize);
    std::memcpy(static_cast<std::uint8_t*>(out) + 2, it->second.data(), std::min<std::size_t>(it->second.size(), outSize - 2));
    if (returned) *returned = outSize;
    return 0;
  }
  void set(std::uint16_t code, std::uint8_t cartridge, std::uint8_t dimm, std::initializer_list<std::pair<int, std::uint32_t>> values) {
    // Each call builds a fresh zeroed record and replaces the earlier one as a whole, so values
    // set before under the same key are lost unless they are repeated.
    std::vector<std::uint8_t> bytes(64, 0);
    for (auto [offset, value] : values) std::memcpy(bytes.data() + offset, &value, 4);
    records[{code, cartridge, dimm}] = bytes;
  }
  std::map<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> records;
};

// The resilient-memory device of a machine in online-spare (or RAID) mode, as the tests expect it before
// the switchover.
RecordDevice sparedMachine(std::uint32_t health = 7) {
  RecordDevice device;
  // Both mode values are set, 24 for RAID and 28 for online spare, so one machine suits either
  // test and only the cartridge's health decides between them: 7 for online spare, 10 for RAID.
  device.set(1700, 0, 0, {{24, 1}, {28, 1}});
  device.set(1701, 0, 0, {{0, 7}});
  device.set(1705, 1, 0, {{4, 2}, {12, health}});
  const std::uint32_t statuses[] = {2, 2, 1, 1};
  for (std::uint8_t dimm = 1; dimm <= 4; ++dimm) device.set(1707, 1, dimm, {{12, statuses[dimm - 1]}});
  return device;
}

TEST_F(Amp, TheOnlineSpareAndRaidTestsCheckTheReportedStates) {
  const std::string verify = "[After clicking OK, the test will verify that the system is configured for this test]";
  const std::string verified =
      "[Completed verifying that the system is configured for this test. Click OK to continue.]";
  const std::string switchover = "[Click OK to cause a switchover to the online spare memory bank]"
                                 "[Completed causing a switchover to the online spare memory bank]"
                                 "[After clicking OK, it will take about 60 seconds to guarantee that switchover to "
                                 "the online spare was initiated]"
                                 "[Click OK to verify that switchover to the online spare was initiated]";
  const std::string driverLines =
      "Driver filename = kvnasm2.sys\nDriver description = VK Calvorin Xmc Advanced System Management Controller";
  RecordDevice spared = sparedMachine(), raid = sparedMachine(10), noSpare = sparedMachine(), unknownStatus = sparedMachine(),
               wrongDimm = sparedMachine(), noCartridge = sparedMachine();
  // Replaces the whole configuration record, so the online-spare value at offset 28 falls back to
  // 0.
  noSpare.set(1700, 0, 0, {{24, 1}});
  // 300 lies beyond the 13 subsystem texts and is 0x12c, hence the expected "(0x2c) Unknown".
  unknownStatus.set(1701, 0, 0, {{0, 300}});
  wrongDimm.set(1707, 1, 3, {{12, 2}});
  noCartridge.records.erase({1705, 1, 0});
  // A failure that only stored a code still shows the closing question, so its outcome holds both
  // verify and verified. A mismatch that throws skips it and leaves verify alone.
  const struct {
    const char* name;
    bool raidTest;
    RecordDevice* device;
    std::string outcome;
  } cases[] = {
      {"online spare without the device", false, nullptr, "Driver did not process command || " + verify + verified + " 0"},
      {"RAID without the device", true, nullptr, "Driver did not process command || " + verify + verified + " 0"},
      {"online spare: configured, switched over, no IML events", false, &spared,
       "Unable to cause a switchover to the recovery mode |Missing IML event (class 3, code 1) = Correctable error "
       "threshold exceeded\n" + driverLines + "| " + verify + verified + switchover + " 33"},
      {"RAID: configured", true, &raid, "passed " + verify + verified + " 100"},
      {"online spare not configured", false, &noSpare,
       "Advanced Memory Preservation mode is not configured for online spare || " + verify + verified + " 0"},
      {"RAID on a machine in online-spare health", true, &spared,
       "Unexpected memory cartridge health |Memory cartridge 1 health\nExpected health = (0x0a) cartridge memory "
       "RAID\nReceived health = (0x07) cartridge online spare| " + verify + " 0"},
      {"a status beyond the table", false, &unknownStatus,
       "Unexpected memory susbsystem status |Memory subsystem status\nExpected status = (0x07) online spare, no DIMM "
       "faults\nReceived status = (0x2c) Unknown| " + verify + " 0"},
      {"DIMM 3 in use", false, &wrongDimm,
       "Unexpected memory DIMM status |Memory DIMM 3 (cartridge 1) status\nExpected status = (0x01) DIMM present, but "
       "not in use\nReceived status = (0x02) DIMM present and in use| " + verify + " 0"},
      {"no cartridge record", true, &noCartridge,
       "Driver did not process command |Unable to get AMP resilient memory cartridge 1 status data\n" + driverLines +
           "| " + verify + " 0"},
  };
  // The health driver is present but has no tables; the states come from the device installed for
  // each case.
  describe("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setAmpDevice(c.device);
    AmpOlsTest ols(&rig->device);
    AmpRaidTest raidTest(&rig->device);
    // The casts give the two branches a common type; of the two tests built for a case only one is
    // run.
    AmpTest& test = c.raidTest ? static_cast<AmpTest&>(raidTest) : ols;
    // Eight answers are more than any case needs; the longest one here asks six questions. It ends
    // at 33 because the first wait is over when the missing event is found.
    EXPECT_EQ(runWith(test, std::vector<int>(8, 0)), c.outcome);
    setAmpDevice(nullptr);
  }
}

// A cancel at the switchover question: the host ends it with an empty answer, which reads as OK. No
// error is injected for it, so nothing more is asked and the two minutes of waits are not begun.
TEST_F(Amp, TheOnlineSpareTestCanceledAtTheSwitchoverQuestionInjectsNothing) {
  describe("");
  RecordDevice spared = sparedMachine();
  setAmpDevice(&spared);
  AmpOlsTest test(&rig->device);
  operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
  // The cancel comes while the question is still open, so promptOk already sees it when the answer
  // returns.
  operatorAnswers.onQuestion = [&] {
    if (operatorAnswers.questions.back() == "Click OK to cause a switchover to the online spare memory bank")
      test.Cancel();
  };
  // A run that returns false without throwing is reported as "failed", with no caption.
  EXPECT_EQ(ramtest::outcomeOf(test), "failed");
  setAmpDevice(nullptr);
  ASSERT_FALSE(operatorAnswers.questions.empty());
  EXPECT_EQ(operatorAnswers.questions.back(), "Click OK to cause a switchover to the online spare memory bank");
  EXPECT_EQ(operatorAnswers.questions.size(), 3u) << "the two configuration questions before it";
}

// A cancel at any question answers it empty, which reads as OK: the run stops there unjudged (nothing
// thrown, nothing more asked), not failed on the switch nobody flipped or the states nobody let it read.
TEST_F(Amp, ACancelAtAQuestionStopsTheRunUnjudged) {
  const char* const verify = "After clicking OK, the test will verify that the system is configured for this test";
  // The devices are chosen so that a run that went on after the cancel would throw: one has DIMM 3
  // in the wrong state, the other has no IML events to find.
  RecordDevice wrongDimm = sparedMachine(), spared = sparedMachine();
  wrongDimm.set(1707, 1, 3, {{12, 2}});
  const struct {
    const char* name;
    const char* test;
    RecordDevice* device;
    const char* question;
  } cases[] = {
      {"mirrored: the switch question", "mirror", nullptr,
       "Please flip the memory error injection switch.  Click OK after the switch has been flipped."},
      {"online spare: the configuration question", "ols", &wrongDimm, verify},
      {"RAID: the configuration question", "raid", &wrongDimm, verify},
      {"online spare: the wait before the first check", "ols", &spared,
       "After clicking OK, it will take about 60 seconds to guarantee that switchover to the online spare was initiated"},
      {"online spare: the first check", "ols", &spared,
       "Click OK to verify that switchover to the online spare was initiated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 0 the switch never takes, so judging the DIMMs after the cancel would end in the
    // switchover error instead of "failed".
    describe(std::string(c.test) == "mirror" ? mirroredTables(1, 5, 0) : "");
    setAmpDevice(c.device);
    AmpMirrorTest mirror(&rig->device);
    AmpOlsTest ols(&rig->device);
    AmpRaidTest raid(&rig->device);
    AmpTest& test = std::string(c.test) == "mirror" ? static_cast<AmpTest&>(mirror)
                    : std::string(c.test) == "raid"  ? static_cast<AmpTest&>(raid)
                                                     : static_cast<AmpTest&>(ols);
    std::string outcome;
    {
      operatorfixture::Operator operatorAnswers(std::make_unique<MemoryTestComponent>());
      operatorAnswers.unscripted = "";
      operatorAnswers.onQuestion = [&] {
        if (operatorAnswers.questions.back() == c.question) test.Cancel();
      };
      outcome = ramtest::outcomeOf(test);
      ASSERT_FALSE(operatorAnswers.questions.empty());
      // The canceled question being the last one recorded shows that no other followed it.
      EXPECT_EQ(operatorAnswers.questions.back(), c.question);
    }
    setAmpDevice(nullptr);
    EXPECT_EQ(outcome, "failed") << "nothing thrown";
  }
}

TEST_F(Amp, InjectionFailuresStatusTextsAndTheBaseTest) {
  // No health driver is needed for the direct calls below, and its absence is what the later full
  // run should report.
  describe("", "no");
  AmpOlsTest test(&rig->device);
  // Calls the thrower directly and joins caption, detail and stored code, so the choice between
  // codes 75 and 85 can be checked without an injection.
  const auto detailOf = [&](std::int32_t received) {
    try {
      test.ThrowInjectionError(0, received);
    } catch (const ZunError& error) {
      return error.caption + " |" + error.text + "| " + std::to_string(test.FailureCode());
    }
    return std::string("not thrown");
  };
  EXPECT_EQ(detailOf(-2), "Driver did not process command |Driver pass through request for CRU call failed\nDriver "
                          "filename = kvnasm2.sys\nDriver description = VK Calvorin Xmc Advanced System Management "
                          "Controller| 75");
  EXPECT_EQ(detailOf(5), "Unable to cause a switchover to the recovery mode |CRU call AX=0x0212 (Test DIMM Error "
                         "Injection Ctrl) status\nExpected status = (0)\nReceived status = (5)| 85");
  // The same object still holds 85 from the call above. The run clears it and stores 72, whose
  // caption comes from ThrowFailure without any detail.
  EXPECT_EQ(runWith(test, {}), "Health driver not loaded ||  0");
  AmpTest base("ampTest", &rig->device);
  // The base DoRun returns true at once, so the run passes without a question and without
  // progress.
  EXPECT_EQ(runWith(base, {}), "passed  0");

  // Room for seven characters and the terminator: the long DIMM text is cut, while "Unknown" just
  // fits.
  char text[8];
  AmpTest::GetDimmStatusText(9, text, sizeof text);
  EXPECT_STREQ(text, "DIMM ha");
  AmpTest::GetCartridgeStateText(-1, text, sizeof text);
  EXPECT_STREQ(text, "Unknown");
}

// A code left by an earlier try, or brought back with the saved state, does not fail the next one.
TEST_F(Amp, EachTryStartsWithoutAFailureCode) {
  describe("");
  RecordDevice raid = sparedMachine(10);
  setAmpDevice(&raid);
  AmpRaidTest test(&rig->device);
  // Throwing is the way to leave a code behind: throwDetail stores 75 before the exception, which
  // is of no interest here.
  try {
    test.ThrowDimmDataError(2, 1);
  } catch (const ZunError&) {
  }
  optstream out;
  out.writeObjectPointer(&test);
  iptstream in(out.buffer(), iptstream::memory);
  AmpRaidTest* restored = nullptr;
  in.readPersistentPointer(restored);
  // Takes ownership of the restored object before the assertion, which would leave the function at
  // once if it failed.
  std::unique_ptr<AmpRaidTest> owner(restored);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->FailureCode(), 75);
  // The restored test is given the rig's device before it is run.
  restored->SetDevice(&rig->device);
  // Only the outcome's first seven characters matter. The machine is a good RAID one, so a 75
  // still stored would be the only reason for ThrowFailure to throw.
  EXPECT_EQ(runWith(*restored, {0, 0}).substr(0, 7), "passed ");
  // The original object carries the same leftover code and has to pass as well.
  EXPECT_EQ(runWith(test, {0, 0}).substr(0, 7), "passed ");
  setAmpDevice(nullptr);
}
// The catalog lists the three tests in order; factory identification only where the configuration
// marks AMP support.
TEST_F(Amp, TheTestsAreOfferedInTheCatalogAndWhereAmpIsSupported) {
  describe("");
  XmlObject catalog;
  catalog.setName("device");
  rig->device.DoID(catalog, true);
  std::string names;
  // Searching backwards from position 0 can match only at the start, so this keeps the names that
  // begin with "amp", in catalog order.
  for (const XmlObject* t : catalog.selectNodes("test"))
    if (t->getAttribute("name").rfind("amp", 0) == 0) names += t->getAttribute("name") + " ";
  EXPECT_EQ(names, "ampolsTest ampmirrorTest ampraidTest ");
  ramtest::Rig::setFactory(true);
  // The machine described above has an empty health driver description, and the online-spare test
  // has to be absent from its factory identification.
  EXPECT_EQ(rig->identify().selectNode("test[@name='ampolsTest']"), nullptr);
}

}  // namespace
