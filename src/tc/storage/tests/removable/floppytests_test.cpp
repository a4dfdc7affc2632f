#include "tc/storage/tests/removable/floppytests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/idefloppy.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using storageiotest::floppyPath;

// The platform fixture's diskette, every block stamped with its number, and a drive on it.
struct Diskette : storageiotest::IoFixture {
  IdeFloppy drive{"Diskette"};
  explicit Diskette(bool present = true, bool writeProtected = false,
                    std::vector<platform::StorageFault> faults = {}) {
    drive.SetDrivePath(floppyPath);
    drive.SetBlockSize(512);
    if (present) {
      auto node = platform::openDevice(floppyPath);
      Bytes image(2880 * 512);
      for (std::size_t b = 0; b < 2880; ++b)
        for (std::size_t i = 0; i < 512; i += 4) image[b * 512 + i] = static_cast<std::uint8_t>(b), image[b * 512 + i + 1] = static_cast<std::uint8_t>(b >> 8);
      std::uint32_t done = 0;
      EXPECT_EQ(node->write(0, image.data(), static_cast<std::uint32_t>(image.size()), &done), 0);
    }
    floppy().faults = std::move(faults);
    floppy().mediaPresent = present;
    floppy().writeProtected = writeProtected;
    install();
  }
  Bytes image() {
    auto node = platform::openDevice(floppyPath);
    Bytes bytes(2880 * 512);
    std::uint32_t done = 0;
    EXPECT_EQ(node->read(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &done), 0);
    return bytes;
  }
  Bytes block(std::uint64_t n) {
    Bytes all = image();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(n * 512), all.begin() + static_cast<std::ptrdiff_t>(n * 512 + 512));
  }
};

struct Outcome {
  std::string state;
  std::string error;
  std::string detail;
};

Outcome run(::Test& test, const std::string& command) {
  XmlObject element(command);
  XmlObject result(test.Run(element));
  const XmlObject* error = result.selectNode("error");
  std::string detail = error ? error->getText() : "";
  // The framework puts the device's description before the detail.
  const std::string prefix = test.GetDevice() ? test.GetDevice()->GetDescription() + ", " : "";
  if (!prefix.empty() && detail.rfind(prefix, 0) == 0) detail = detail.substr(prefix.size());
  return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "", detail};
}

// A diskette drive that records its block accesses and fails the write of a chosen number.
struct ScriptedFloppy : IdeFloppy {
  ScriptedFloppy() {
    SetDrivePath(floppyPath);
    SetBlockSize(512);
  }
  std::vector<std::pair<int, std::uint64_t>> accesses;
  int failWrite = 0;  // the n-th write fails (1-based); 0: none
  int writes = 0;
  std::uint16_t AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) override {
    accesses.emplace_back(mode, block);
    if (mode == 1 && ++writes == failWrite) throw ZunError("Could not write block", "", "");
    return IdeFloppy::AccessDevice(mode, block, count, buffer);
  }
};

TEST(FloppyWRCTest, WritesEachCylindersLastSectorComparesAndPutsItBack) {
  const struct Case {
    const char* what;
    const char* command;
    std::uint8_t pattern;
    std::vector<std::uint64_t> blocks;  // written with the pattern (and back)
  } cases[] = {
      {"defaults: every cylinder, FF", "<runTest retries='0'/>", 0xFF, {}},
      {"A5 in either case", "<runTest retries='0' pattern='a5' starttrack='79' endtrack='79'/>", 0xA5, {2879}},
      {"only two characters count", "<runTest retries='0' pattern='255' starttrack='3' endtrack='4'/>", 0x25,
       {143, 179}},
      {"one digit", "<runTest retries='0' pattern='7' starttrack='12' endtrack='12'/>", 0x07, {467}},
      {"a start past the end writes nothing", "<runTest retries='0' starttrack='9' endtrack='2'/>", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    ScriptedFloppy drive;
    const Bytes before = diskette.image();
    FloppyWRCTest test(&drive);
    EXPECT_EQ(run(test, c.command).state, "passed");
    std::vector<std::uint64_t> written;
    for (const auto& [mode, block] : drive.accesses)
      if (mode == 1 && (written.empty() || written.back() != block)) written.push_back(block);
    if (std::string(c.what).rfind("defaults", 0) == 0) {
      ASSERT_EQ(written.size(), 80u);
      EXPECT_EQ(written.front(), 35u);
      EXPECT_EQ(written.back(), 2879u);
    } else {
      EXPECT_EQ(written, c.blocks);
    }
    // Every block is as it was: each pattern went back to the sector's own data.
    EXPECT_TRUE(diskette.image() == before);
  }
}

TEST(FloppyWRCTest, AFailedRestoreNamesTheBlockAndAProtectedDisketteFailsItsWrite) {
  {
    Diskette diskette;
    ScriptedFloppy drive;
    drive.failWrite = 2;  // the pattern goes, the sector's data does not come back
    FloppyWRCTest test(&drive);
    Outcome o = run(test, "<runTest retries='0' starttrack='1' endtrack='1'/>");
    EXPECT_EQ(o.error, "Could not restore block");
    EXPECT_EQ(o.detail, "Block 71");
  }
  Diskette diskette(true, true);
  FloppyWRCTest test(&diskette.drive);
  EXPECT_EQ(run(test, "<runTest retries='0' starttrack='0' endtrack='0'/>").error, "Could not write block");
}

// A host killed after a run's pattern write, before its restore: the write of the sector's data back
// never happens.
struct Killed {};
struct KilledFloppy : ScriptedFloppy {
  std::uint16_t AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) override {
    if (mode == 1 && writes == 1) throw Killed{};
    return ScriptedFloppy::AccessDevice(mode, block, count, buffer);
  }
};

std::string keptSectorFile() {
  return platform::joinPath(platform::currentWriteDirectory(), "diskbench.floppywrc.floppya");
}

TEST(FloppyWRCTest, TheSectorAKilledRunLeftItsPatternOverIsPutBackByTheNextRun) {
  const struct Case {
    const char* what;
    const char* next;  // the next run's command
  } cases[] = {
      {"over the same track", "<runTest retries='0' starttrack='7' endtrack='7'/>"},
      {"over other tracks", "<runTest retries='0' starttrack='70' endtrack='71'/>"},
      {"over no track", "<runTest retries='0' starttrack='9' endtrack='2'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    platform::removeFile(keptSectorFile());
    const Bytes before = diskette.image();
    {
      KilledFloppy drive;
      FloppyWRCTest test(&drive);
      EXPECT_EQ(run(test, "<runTest retries='0' pattern='A5' starttrack='7' endtrack='7'/>").state, "failed");
    }
    ASSERT_EQ(diskette.block(287), Bytes(512, 0xA5));
    EXPECT_TRUE(platform::fileExists(keptSectorFile()));
    ScriptedFloppy drive;
    FloppyWRCTest test(&drive);
    EXPECT_EQ(run(test, c.next).state, "passed");
    EXPECT_TRUE(diskette.image() == before);
    EXPECT_FALSE(platform::fileExists(keptSectorFile()));
  }
  // A diskette whose sector holds other data than the killed run's pattern (another diskette, or one
  // written since) keeps it; the kept sector is dropped.
  Diskette diskette;
  {
    KilledFloppy drive;
    FloppyWRCTest test(&drive);
    run(test, "<runTest retries='0' pattern='A5' starttrack='7' endtrack='7'/>");
  }
  auto node = platform::openDevice(floppyPath);
  const Bytes other(512, 0x5A);
  std::uint32_t done = 0;
  ASSERT_EQ(node->write(287 * 512, other.data(), 512, &done), 0);
  ScriptedFloppy drive;
  FloppyWRCTest test(&drive);
  EXPECT_EQ(run(test, "<runTest retries='0' starttrack='9' endtrack='2'/>").state, "passed");
  EXPECT_EQ(diskette.block(287), other);
  EXPECT_FALSE(platform::fileExists(keptSectorFile()));
}

TEST(FloppyVerifyTest, ReadsTheRunAndHidesWhatTheAccessSaid) {
  const struct Case {
    const char* what;
    const char* command;
    std::vector<std::uint64_t> reads;
    const char* error;
    bool present = true;
  } cases[] = {
      {"the defaults read block 80", "<runTest retries='0'/>", {80}, ""},
      {"a run", "<runTest retries='0' startBlock='100' blockCount='3'/>", {100, 101, 102}, ""},
      {"a failed read", "<runTest retries='0' startBlock='2878' blockCount='2'/>", {2878},
       "Floppy Verify Test Error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette(c.present);
    ScriptedFloppy drive;
    FloppyVerifyTest test(&drive);
    Outcome o = run(test, c.command);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.detail, "");
    std::vector<std::uint64_t> reads;
    for (const auto& [mode, block] : drive.accesses) reads.push_back(block);
    EXPECT_EQ(reads, c.reads);
  }
}

// Each bound lies within the catalog's range, their sum may not: the blocks past the diskette's end are
// not read as failures of a good diskette, the run is refused before any read. The refusal names the
// value to change and a range the catalog takes: a run with its upper bound passes.
TEST(FloppyVerifyTest, ARangePastTheDisketteIsRefusedBeforeAnyRead) {
  const struct Case {
    const char* what;
    const char* command;
    const char* detail;  // empty: the run passes, having read the whole range
  } cases[] = {
      {"the whole diskette from block 1", "<runTest retries='0' startBlock='1' blockCount='2880'/>",
       "Parameter blockCount: You entered 2880, please enter a value between 1 and 2879"},
      {"one block past the end", "<runTest retries='0' startBlock='2879' blockCount='2'/>",
       "Parameter blockCount: You entered 2, please enter a value between 1 and 1"},
      {"a start past the last block", "<runTest retries='0' startBlock='2880' blockCount='1'/>",
       "Parameter startBlock: You entered 2880, please enter a value between 1 and 2879"},
      {"up to the last block", "<runTest retries='0' startBlock='1' blockCount='2879'/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    ScriptedFloppy drive;
    FloppyVerifyTest test(&drive);
    Outcome o = run(test, c.command);
    if (*c.detail) {
      EXPECT_EQ(o.state, "failed");
      EXPECT_EQ(o.error, "Parameter outside acceptable range");
      EXPECT_EQ(o.detail, c.detail);
      EXPECT_TRUE(drive.accesses.empty());
      // What the refusal asks for: its parameter at the range's upper bound.
      const std::string asked = o.detail;
      const std::size_t colon = asked.find(':');
      XmlObject retry{std::string(c.command)};
      retry.setAttribute(asked.substr(std::strlen("Parameter "), colon - std::strlen("Parameter ")),
                         asked.substr(asked.rfind(' ') + 1).c_str());
      Outcome again = run(test, retry.toString());
      EXPECT_EQ(again.state, "passed") << again.error << ": " << again.detail;
      ASSERT_FALSE(drive.accesses.empty());
      EXPECT_EQ(drive.accesses.back().second, 2879u);
    } else {
      EXPECT_EQ(o.state, "passed") << o.error;
      ASSERT_EQ(drive.accesses.size(), 2879u);
      EXPECT_EQ(drive.accesses.back().second, 2879u);
    }
  }
}

TEST(AlternatingRange, WalksFromBothEndsAndStartsAgain) {
  const struct Case {
    std::uint32_t low, high, percent;
    std::vector<std::uint32_t> values;
  } cases[] = {
      {0, 79, 1, {0, 79}},
      {0, 1, 100, {0, 1}},
      {0, 2, 100, {0, 2, 1}},
      {0, 79, 12, {0, 79, 1, 78, 2, 77, 3, 76, 4, 75}},
      {1, 18, 100, {1, 18, 2, 17, 3, 16, 4, 15, 5, 14, 6, 13, 7, 12, 8, 11, 9, 10}},
  };
  for (const Case& c : cases) {
    AlternatingRange walk(c.low, c.high, c.percent);
    EXPECT_EQ(walk.total, c.values.size()) << c.high << " " << c.percent;
    for (int round = 0; round < 2; ++round) {
      std::vector<std::uint32_t> values{walk.current};
      while (walk.Next()) values.push_back(walk.current);
      EXPECT_EQ(values, c.values) << c.high << " " << c.percent;
      EXPECT_EQ(walk.current, c.low);
    }
  }
}

TEST(FloppySoftErrorTest, ReadsWholeTracksFromBothEndsInward) {
  Diskette diskette;
  ScriptedFloppy drive;
  FloppySoftErrorTest test(&drive);
  EXPECT_EQ(run(test, "<runTest retries='0'/>").state, "passed");
  ASSERT_EQ(drive.accesses.size(), 360u);
  std::vector<std::uint64_t> first;
  for (std::size_t i = 0; i < 4; ++i) first.push_back(drive.accesses[i].second);
  EXPECT_EQ(first, (std::vector<std::uint64_t>{0, 17, 1, 16}));  // track 0 head 0: sectors 1, 18, 2, 17
  EXPECT_EQ(drive.accesses[18].second, 18u);                      // then head 1
  EXPECT_EQ(drive.accesses[36].second, 79u * 36);                 // then track 79
  std::set<std::uint64_t> tracks;
  for (const auto& [mode, block] : drive.accesses) tracks.insert(block / 36);
  EXPECT_EQ(tracks, (std::set<std::uint64_t>{0, 1, 2, 3, 4, 75, 76, 77, 78, 79}));
  // A read that fails ends the run with its own caption.
  Diskette empty(false);
  FloppySoftErrorTest onEmpty(&empty.drive);
  Outcome o = run(onEmpty, "<runTest retries='0' percentCoverage='100'/>");
  EXPECT_EQ(o.error, "Floppy disk read failed");
  EXPECT_EQ(o.detail, "");
}

// The diskette tests an IdeFloppy's identification offers, made by class name as it makes them.
std::unique_ptr<::Test> madeByName(const char* className, const char* name, Device& drive) {
  std::unique_ptr<::Test> test = storagetest::makeTestOfClass(className);
  if (!test) return nullptr;
  test->SetDevice(&drive);
  test->SetName(name);
  return test;
}

TEST(FloppyUWPTest, EachVariantChecksTheTabAfterItsQuestion) {
  const struct Case {
    const char* name;
    bool present, writeProtected;
    const char* error;
  } cases[] = {
      {"floppyWriteProtectTest", true, true, ""},
      {"floppyWriteProtectTest", true, false, "Write protect media not found"},
      {"floppyWriteProtectTest", false, false, "Media not present in drive"},
      {"floppyUWriteProtectTest", true, false, ""},
      {"floppyUWriteProtectTest", true, true, "Unwrite protected media not found"},
      {"floppyUWriteProtectTest", false, false, "Media not present in drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.present ? " present" : " absent") + (c.writeProtected ? " protected" : ""));
    Diskette diskette(c.present, c.writeProtected);
    auto test = madeByName("FloppyUWPTest", c.name, diskette.drive);
    ASSERT_NE(test, nullptr);
    const bool enable = std::string(c.name) == "floppyUWriteProtectTest";
    XmlObject entry(test->ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), enable ? "Floppy Write Enable Test" : "Floppy Write Protect Test");
    const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
    ASSERT_NE(retries, nullptr);
    EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
    operatorfixture::Operator op;
    // A copy runs the same variant.
    std::unique_ptr<::Test> copy(static_cast<::Test*>(test->Clone()));
    EXPECT_EQ(run(*copy, "<runTest retries='0'/>").error, c.error);
    EXPECT_EQ(op.questions, std::vector<std::string>{enable ? "Unwrite protect the floppy and click [OK]"
                                                             : "Write protect the floppy and click [OK]"});
  }
}

TEST(FloppyUWPTest, TheWriteEnableVariantFailsADriveThatDoesNotOpen) {
  platform::StorageFault refusedOpen;
  refusedOpen.kind = platform::StorageFault::Kind::Open;
  refusedOpen.error = storage::errorNotReady;
  Diskette diskette(true, false, {refusedOpen});
  auto test = madeByName("FloppyUWPTest", "floppyUWriteProtectTest", diskette.drive);
  operatorfixture::Operator op;
  EXPECT_EQ(run(*test, "<runTest retries='0'/>").error, "Media not present in drive");
}

TEST(FloppyRMTest, TheDisketteMustGoAndComeBack) {
  const struct Case {
    const char* what;
    const char* command;
    bool removes, reinserts;
    std::size_t questions;
    const char* error;
  } cases[] = {
      {"taken out and put back", "<runTest retries='0'/>", true, true, 2, ""},
      {"left in the drive", "<runTest retries='0'/>", false, false, 1, "Disk change not detected"},
      {"not put back", "<runTest retries='0'/>", true, false, 2, "Disk change not detected"},
      {"no reinsertion asked", "<runTest retries='0' ReinsertMedia='0'/>", true, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    FloppyRMTest test(&diskette.drive);
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      std::string error;
      if (op.questions.size() == 1 && c.removes) {
        ASSERT_TRUE(platform::changeStorageMedium(floppyPath, platform::MediumChange::Remove, error)) << error;
      }
      if (op.questions.size() == 2 && c.reinserts) {
        ASSERT_TRUE(platform::changeStorageMedium(floppyPath, platform::MediumChange::Insert, error)) << error;
      }
    };
    EXPECT_EQ(run(test, c.command).error, c.error);
    EXPECT_EQ(op.questions.size(), c.questions);
  }
}

// Canceled at a question, the write-protect and removal tests end there unjudged: the empty answer read
// as OK, so the tab or the diskette nobody touched was logged as the drive's fault.
TEST(FloppyOperatorTests, ACancelAtTheQuestionEndsTheRunUnjudged) {
  for (std::size_t at : {1u, 2u}) {
    SCOPED_TRACE(at);
    Diskette diskette;
    FloppyRMTest test(&diskette.drive);
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      std::string error;
      // Taken out at the first question, so that a run not canceled there comes to the second.
      if (op.questions.size() == 1 && at == 2) {
        ASSERT_TRUE(platform::changeStorageMedium(floppyPath, platform::MediumChange::Remove, error)) << error;
      }
      if (op.questions.size() == at) test.Cancel();
    };
    const Outcome o = run(test, "<runTest retries='0'/>");
    EXPECT_EQ(o.state, "canceled") << o.error;
    EXPECT_EQ(op.questions.size(), at);
  }
  Diskette diskette(true, false);
  auto test = madeByName("FloppyUWPTest", "floppyWriteProtectTest", diskette.drive);
  ASSERT_NE(test, nullptr);
  operatorfixture::Operator op;
  op.onQuestion = [&] { test->Cancel(); };
  const Outcome o = run(*test, "<runTest retries='0'/>");
  EXPECT_EQ(o.state, "canceled") << o.error;
}

TEST(FloppyResetTest, ARefusedResetFails) {
  for (bool refused : {false, true}) {
    platform::StorageFault reset;
    reset.kind = platform::StorageFault::Kind::Reset;
    reset.error = storage::errorIoDevice;
    Diskette diskette(true, false, refused ? std::vector<platform::StorageFault>{reset} : std::vector<platform::StorageFault>{});
    FloppyResetTest test(&diskette.drive);
    operatorfixture::Operator op;
    EXPECT_EQ(run(test, "<runTest retries='0'/>").error, refused ? "Device could not be reset" : "");
    EXPECT_TRUE(op.questions.empty());
  }
}

TEST(FloppyLedTest, DISABLED_CountedBlinks) {
  for (bool right : {true, false}) {
    Diskette diskette;
    FloppyLedTest test(&diskette.drive);
    operatorfixture::Operator op;
    // The count question comes after the blinks: the right answer is the number drawn.
    op.onQuestion = [&] {
      if (op.questions.size() == 2) op.answers = {0, right ? test.GetBlinks() : 0};
    };
    Outcome o = run(test, "<runTest retries='0'/>");
    EXPECT_EQ(o.error, right ? "" : "Floppy drive LED test failed.");
    ASSERT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.buttons[1], (std::vector<std::string>{"No Blinks", "1", "2", "3", "4", "5", "6"}));
    EXPECT_GE(test.GetBlinks(), 1);
    EXPECT_LE(test.GetBlinks(), 6);
  }
  // A read that fails blinks nothing and fails nothing.
  Diskette empty(false);
  FloppyLedTest test(&empty.drive);
  operatorfixture::Operator op;
  op.onQuestion = [&] {
    if (op.questions.size() == 2) op.answers = {0, test.GetBlinks()};
  };
  EXPECT_EQ(run(test, "<runTest retries='0'/>").error, "");
}

TEST(FloppyLedTest, ABlinkCountAsked) { storagetest::runOnFastClock("FloppyLedTest.DISABLED_CountedBlinks"); }

TEST(FloppyLedTest, SuperLedModeIsJudgedByTheSelectionAndEndsOnCancel) {
  storagetest::runOnFastClock("FloppyLedTest.DISABLED_SuperLed");
}

TEST(FloppyLedTest, DISABLED_SuperLed) {
  ASSERT_LT(platform::timeScale(), 1.0);
  // The selection names the kind whose LED blinks: "Floppy Drive" is the table's fourth entry.
  for (auto [answer, state] : {std::pair{3, "passed"}, {1, "failed"}}) {
    SCOPED_TRACE(answer);
    Diskette diskette;
    FloppyLedTest test(&diskette.drive);
    operatorfixture::Operator op;
    op.answers = {answer};
    Outcome o = run(test, "<runTest retries='0' superLedTest='1'/>");
    EXPECT_EQ(o.state, state);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0], "Select the device that its LED is blinking");
    EXPECT_EQ(test.GetBlinks(), 5);
  }
  // Canceled when the selection is asked: the run ends canceled, though the right kind is named.
  Diskette diskette;
  FloppyLedTest test(&diskette.drive);
  operatorfixture::Operator op;
  op.answers = {3};
  op.onQuestion = [&] { test.Cancel(); };
  Outcome o = run(test, "<runTest retries='0' superLedTest='1'/>");
  EXPECT_EQ(o.state, "canceled");
}

// Canceled at the first question or at the first blink, the run ends there: the question's empty
// answer read as OK, and the blinks, their waits and the count question went on for up to half a minute,
// far past the host's patience with a canceled run. Canceled at the count question, the run ends
// unjudged: its empty answer read as "No Blinks" and the run failed the LED.
TEST(FloppyLedTest, ACancelAtTheQuestionOrAmidTheBlinksEndsTheRun) {
  storagetest::runOnFastClock("FloppyLedTest.DISABLED_CanceledRun");
}

TEST(FloppyLedTest, DISABLED_CanceledRun) {
  ASSERT_LT(platform::timeScale(), 1.0);
  struct CountedReads : IdeFloppy {
    std::function<void()> onRead;
    int reads = 0;
    void ReadBlocks(uint64_t lba, uint32_t byteCount, uint8_t* buffer) override {
      ++reads;
      if (onRead) onRead();
      IdeFloppy::ReadBlocks(lba, byteCount, buffer);
    }
  };
  const std::string first = "Press OK and count how many times the diskette LED remains ON solid.  (Ignore short blinks)";
  enum class At { question, firstBlink, count };
  for (At at : {At::question, At::firstBlink, At::count}) {
    SCOPED_TRACE(static_cast<int>(at));
    Diskette diskette;
    CountedReads drive;
    drive.SetDrivePath(floppyPath);
    drive.SetBlockSize(512);
    FloppyLedTest test(&drive);
    operatorfixture::Operator op;
    if (at == At::firstBlink)
      drive.onRead = [&] { test.Cancel(); };
    else
      op.onQuestion = [&] {
        if (op.questions.size() == (at == At::question ? 1u : 2u)) test.Cancel();
      };
    const Outcome o = run(test, "<runTest retries='0'/>");
    EXPECT_EQ(o.state, "canceled") << o.error;
    EXPECT_EQ(o.error, "");
    if (at == At::count) {
      ASSERT_EQ(op.questions.size(), 2u);
      EXPECT_EQ(op.questions[1], "How many times did the diskette LED blink?");
      EXPECT_EQ(drive.reads, test.GetBlinks());
    } else {
      EXPECT_EQ(op.questions, std::vector<std::string>{first});
      EXPECT_EQ(drive.reads, at == At::question ? 0 : 1);
    }
  }
}

TEST(FloppyLedTest, ItsEntryOffersTheSuperLedSwitch) {
  Diskette diskette;
  FloppyLedTest test(&diskette.drive);
  XmlObject entry(test.ToXml());
  const XmlObject* super = entry.selectNode("parameter", "@name='superLedTest'");
  ASSERT_NE(super, nullptr);
  EXPECT_EQ(super->getAttribute("type"), "bool");
  EXPECT_EQ(super->getAttribute("defaultValue"), "0");
  EXPECT_FALSE(test.LocksDevice());
}

// The tracks a format zeroed: those whose every block reads as zeros on the stamped diskette.
std::set<std::uint32_t> zeroedTracks(const Bytes& image) {
  std::set<std::uint32_t> tracks;
  for (std::uint32_t t = 0; t < 160; ++t) {
    bool zero = true;
    // Track 0 head 0 holds the system area the complete mode writes.
    for (std::size_t i = t * 18 * 512; i < (t + 1) * 18 * 512 && zero; ++i) zero = image[i] == 0;
    if (zero) tracks.insert(t);
  }
  return tracks;
}

TEST(FloppyFormatTest, FormatsTheTracksOfItsStepAndWritesTheFileSystem) {
  platform::StorageFault bad;
  bad.kind = platform::StorageFault::Kind::Control;
  bad.control = storage::ioctlDiskFormatTracks;
  bad.error = storage::errorIoDevice;
  bad.count = 1;
  auto badAt = [&](std::uint64_t cylinder) {
    platform::StorageFault f = bad;
    f.lba = cylinder;
    return f;
  };
  std::set<std::uint32_t> steppedTen;
  for (std::uint32_t c = 10; c < 80; c += 10) steppedTen.insert({c * 2, c * 2 + 1});
  steppedTen.insert(1);
  const struct Case {
    const char* what;
    const char* command;
    std::vector<platform::StorageFault> faults;
    std::set<std::uint32_t> zeroed;  // track × 2 + head, the system area's track 0 head 0 aside
    bool systemArea;
    const char* error;
  } cases[] = {
      {"the catalog's defaults", "<runTest retries='0' pattern='10'/>", {}, steppedTen, true, ""},
      {"complete off, 5 to 8", "<runTest retries='0' complete='0' starttrack='5' endtrack='8' pattern='1'/>", {},
       {10, 11, 12, 13, 14, 15}, false, ""},
      {"three bad cylinders", "<runTest retries='0' pattern='10'/>", {badAt(0), badAt(10), badAt(20)}, {}, true,
       "Format command failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette(true, false, c.faults);
    FloppyFormatTest test(&diskette.drive);
    EXPECT_EQ(run(test, c.command).error, c.error);
    const Bytes image = diskette.image();
    std::set<std::uint32_t> zeroed = zeroedTracks(image);
    zeroed.erase(0);
    std::set<std::uint32_t> expected = c.zeroed;
    expected.erase(0);
    EXPECT_EQ(zeroed, expected);
    EXPECT_EQ(image[510] == 0x55 && image[511] == 0xAA, c.systemArea);
  }
  XmlObject entry(FloppyFormatTest().ToXml());
  EXPECT_EQ(entry.getAttribute("destructive"), "1");
  std::vector<std::string> names;
  for (const XmlObject* p : entry.selectNodes("parameter"))
    if (p->getAttribute("name") != "retries") names.push_back(p->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"starttrack", "endtrack", "pattern", "startsector", "endsector",
                                             "stepsector", "complete"}));
}

// The formatted diskette as fsck.fat and mtools read it, its boot sector beside mkfs.fat's own.
TEST(FloppyFormatTest, TheWrittenFileSystemPassesTheToolsThatReadIt) {
  for (const char* tool : {"fsck.fat", "minfo", "mkfs.fat"})
    if (!dmidecode::installed(tool)) GTEST_SKIP() << tool << " is needed";
  Diskette diskette;
  FloppyFormatTest test(&diskette.drive);
  ASSERT_EQ(run(test, "<runTest retries='0' pattern='1'/>").state, "passed");
  const std::string image = diskette.write.file("diskette.img");
  dmidecode::writeBytes(image, diskette.image());
  int status = -1;
  std::string out = dmidecode::runTool({"fsck.fat", "-n", image}, &status);
  // The boot sector's label bytes are zeros, as the system area is laid out: fsck.fat names that and
  // nothing else (known difference).
  EXPECT_LE(status, 1) << out;
  EXPECT_NE(out.find("0 files, 0/2847 clusters"), std::string::npos) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const bool known = line.rfind("fsck.fat ", 0) == 0 || line.find("Label '' stored in boot sector is not valid") != std::string::npos ||
                       line.find("Auto-removing label from boot sector") != std::string::npos ||
                       line.find("Leaving filesystem unchanged") != std::string::npos ||
                       line.find("0 files, 0/2847 clusters") != std::string::npos || line.empty();
    EXPECT_TRUE(known) << line;
  }
  out = dmidecode::runTool({"minfo", "-i", image, "::"}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("sectors per track: 18"), std::string::npos) << out;
  EXPECT_NE(out.find("heads: 2"), std::string::npos) << out;
  const std::string reference = diskette.write.file("reference.img");
  dmidecode::runTool({"mkfs.fat", "-C", reference, "1440"}, &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(reference, std::ios::binary);
  Bytes theirs(512);
  in.read(reinterpret_cast<char*>(theirs.data()), 512);
  const Bytes whole = diskette.image();
  const Bytes ours(whole.begin(), whole.begin() + 512);
  // The BIOS parameter block is mkfs.fat's, byte for byte. Known difference: the system area carries no
  // extended block (mkfs.fat's signature 29h at byte 38, serial, label and type after it): zeros here.
  for (std::size_t at = 11; at < 36; ++at) EXPECT_EQ(ours[at], theirs[at]) << "BPB byte " << at;
  EXPECT_EQ(theirs[38], 0x29);
  EXPECT_EQ(std::vector<std::uint8_t>(ours.begin() + 36, ours.begin() + 62), Bytes(26, 0));
}

}  // namespace
