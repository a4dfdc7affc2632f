#include "tc/storage/tapes/scsitape.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/removable/tape.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

// A drive behind the tape controls that answers as told and counts what it was asked.
struct FakeTape : platform::TapeControls {
  std::uint32_t notReadyAnswers = 0;  // status queries answered "not ready" before it is ready
  std::uint32_t parametersResult = platform::tapeSuccess;
  platform::TapeDriveParameters record{};
  int statusQueries = 0;

  std::uint32_t status() override {
    ++statusQueries;
    if (notReadyAnswers == 0) return platform::tapeSuccess;
    --notReadyAnswers;
    return platform::tapeErrorNotReady;
  }
  std::uint32_t driveParameters(platform::TapeDriveParameters& out) override {
    if (parametersResult == platform::tapeSuccess) out = record;
    return parametersResult;
  }
  std::uint32_t setPosition(std::uint32_t, std::uint32_t, std::uint64_t, bool) override { return 0; }
  std::uint32_t read(void*, std::uint32_t, std::uint32_t&) override { return 0; }
  std::uint32_t write(const void*, std::uint32_t, std::uint32_t&) override { return 0; }
};

// The fake put under a name for one test, with a handle open on it.
struct OpenTape {
  std::shared_ptr<FakeTape> drive = std::make_shared<FakeTape>();
  platform::TapeHandle handle;
  OpenTape() {
    platform::setTapeDrive("\\\\.\\TAPE9", drive);
    handle = platform::openTape("\\\\.\\TAPE9");
  }
  ~OpenTape() {
    platform::closeTape(handle);
    platform::setTapeDrive("\\\\.\\TAPE9", nullptr);
  }
};

std::string valueOf(const XmlObject& parent, const std::string& section, const std::string& name) {
  const XmlObject* node = parent.selectNode("structure", "@name='" + section + "'");
  if (!node) return "<no section>";
  const XmlObject* row = node->selectNode("property", "@name='" + name + "'");
  return row ? row->getAttribute("value") : "<no row>";
}

TEST(ScsiTapeCaption, NamesTheDriveAndItsControllerSlot) {
  ScsiController controller;  // slot 0: the prototype's
  LaciDevice laci("laci");
  laci.SetPciSlot(3);
  ScsiDevice other("other", nullptr, 0, 0, 0, nullptr, true);
  struct Case {
    ScsiDevice* adapter;
    int number;
    const char* caption;
  } cases[] = {
      {&laci, 1, "Tape Drive 1, Controller Slot 3"},
      {&controller, 2, "Tape Drive 2, Controller Slot 0"},
      {&other, 1, "Tape Drive 1"},
      {nullptr, 0, "Tape Drive 0, Controller Slot 0"},
  };
  for (const Case& c : cases) {
    ScsiTape tape("t", c.adapter, 0, 0, 0, nullptr);
    tape.SetDriveNumber(c.number);
    EXPECT_EQ(tape.GetCaptionName(), c.caption);
  }
}

TEST(ScsiTapeReport, AClosedDriveAddsNothingAndEveryPrimitiveFails) {
  ScsiTape tape;
  XmlObject parent;
  tape.ReportDriveParameters(parent, false);
  EXPECT_TRUE(parent.getChildren().empty());
  char block[512] = {};
  EXPECT_FALSE(tape.IsOpen());
  EXPECT_FALSE(tape.Read(block, sizeof block));
  EXPECT_FALSE(tape.Write(block, sizeof block));
  EXPECT_EQ(tape.Rewind(), 0);
  // The invalid handle's code is not a tape error: the line is the context alone.
  EXPECT_EQ(tape.ReportError(platform::tapeErrorInvalidHandle, "ScsiTape::Rewind"), "ScsiTape::Rewind: ");
  EXPECT_EQ(tape.ReportError(1112, "ScsiTape::Rewind"), "ScsiTape::Rewind: No Media In Drive");
  EXPECT_EQ(tape.TestMedia(), 1);
}

TEST(ScsiTapeReport, FeatureWordsAndNumbersFillTheFiveSections) {
  OpenTape open;
  auto& r = open.drive->record;
  r.ECC = 1;
  r.DefaultBlockSize = 65536;
  r.MaximumBlockSize = 0xFFFFFFFF;
  r.FeaturesLow = 0x00010000;  // ECC hardware only
  r.FeaturesHigh = 0x80000000;  // the marker bit alone
  XmlObject parent;
  std::uint32_t defaultBlock = 0;
  scsitape::reportDriveParameters(open.handle, parent, defaultBlock);
  EXPECT_EQ(defaultBlock, 65536u);
  std::vector<std::string> keys;
  for (const XmlObject& s : parent.getChildren()) keys.push_back(s.getAttribute("name"));
  EXPECT_EQ(keys, (std::vector<std::string>{"xoScsiTape_GDP", "xoScsiTape_BPS", "xoScsiTape_DCEC",
                                            "xoScsiTape_EETPS", "xoScsiTape_FSS"}));
  // Each High row's constant carries the marker bit, so the marker alone answers "Yes" on all of them.
  struct Row {
    const char* section;
    const char* name;
    const char* value;
  } rows[] = {
      {"xoScsiTape_GDP", "DriveEnableDisable", "Yes"},
      {"xoScsiTape_GDP", "ImmediateSpacing", "Yes"},
      {"xoScsiTape_BPS", "LogicalBlockAddress", "Yes"},
      {"xoScsiTape_FSS", "WritesSetmarks", "Yes"},
      {"xoScsiTape_FSS", "ImmediateFilemarkWriting", "Yes"},
      {"xoScsiTape_GDP", "MaximumCapacityReporting", "No"},
      {"xoScsiTape_BPS", "FixedDataPartitions", "No"},
      {"xoScsiTape_GDP", "TapeDriveDefBlock", "65536"},
      {"xoScsiTape_GDP", "TapeDriveMaxBlock", "4294967295"},
      {"xoScsiTape_GDP", "TapeDriveMinBlock", "0"},
      // Same caption, two sources: the capability and the flag.
      {"xoScsiTape_DCEC", "ErrorCorrectionHardware", "Yes"},
      {"xoScsiTape_DCEC", "TapeDriveECC", "Yes"},
      {"xoScsiTape_DCEC", "TapeDriveCompression", "No"},
      {"xoScsiTape_EETPS", "TapeDrivePadding", "No"},
  };
  for (const Row& row : rows) EXPECT_EQ(valueOf(parent, row.section, row.name), row.value) << row.name;
  const XmlObject* gdp = parent.selectNode("structure", "@name='xoScsiTape_GDP'");
  ASSERT_NE(gdp, nullptr);
  EXPECT_EQ(gdp->getAttribute("caption"), "General Drive Parameters :");
  EXPECT_EQ(gdp->getChildren().size(), 16u);
}

TEST(ScsiTapeReport, AMinimumBlockAboveTheMaximumIsReportedAsDamagedData) {
  const struct {
    std::uint32_t minimum, maximum;
    bool damaged;
  } cases[] = {{512, 65536, false}, {512, 512, false}, {65536, 512, true}, {1, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    OpenTape open;
    open.drive->record.MinimumBlockSize = c.minimum;
    open.drive->record.MaximumBlockSize = c.maximum;
    XmlObject parent;
    std::uint32_t defaultBlock = 0;
    scsitape::reportDriveParameters(open.handle, parent, defaultBlock);
    const auto errors = parent.findChildren("error");
    EXPECT_EQ(parent.findChildren("structure").size(), 5u);
    if (!c.damaged) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->getAttribute("caption"), "Damaged tape drive data");
    EXPECT_EQ(errors[0]->getText(), formatString("The minimum block size %u lies above the maximum block size %u",
                                                 unsigned{c.minimum}, unsigned{c.maximum}));
  }
}

TEST(ScsiTapeReport, FailedDriveInformationGivesItsErrorOrNothing) {
  struct Case {
    std::uint32_t code;
    const char* caption;  // null: nothing added
    const char* value;
  } cases[] = {
      {1112, "No Media In Drive", "There is no media in the drive."},
      {1108, "Unable to lock ejection mechanism failed.", "An attempt to lock the media failed."},
      {1234, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    OpenTape open;
    open.drive->parametersResult = c.code;
    XmlObject parent;
    std::uint32_t defaultBlock = 7;
    scsitape::reportDriveParameters(open.handle, parent, defaultBlock);
    EXPECT_EQ(defaultBlock, 7u) << c.code;
    if (!c.caption) {
      EXPECT_TRUE(parent.getChildren().empty()) << c.code;
      continue;
    }
    ASSERT_EQ(parent.getChildren().size(), 1u) << c.code;
    const XmlObject& property = parent.getChildren().front();
    EXPECT_EQ(property.getAttribute("name"), "GetTapeParmErr");
    EXPECT_EQ(property.getAttribute("caption"), c.caption);
    EXPECT_EQ(property.getAttribute("value"), c.value);
  }
}

TEST(ScsiTapeReport, DISABLED_ADriveNeverReadyIsAskedTwentyOneTimes) {
  for (std::uint32_t notReady : {20u, 21u}) {
    OpenTape open;
    open.drive->notReadyAnswers = notReady;
    XmlObject parent;
    std::uint32_t defaultBlock = 0;
    scsitape::reportDriveParameters(open.handle, parent, defaultBlock);
    EXPECT_EQ(open.drive->statusQueries, 21);
    if (notReady == 20) {
      EXPECT_EQ(parent.getChildren().size(), 5u);
      continue;
    }
    ASSERT_EQ(parent.getChildren().size(), 1u);
    const XmlObject& property = parent.getChildren().front();
    EXPECT_EQ(property.getAttribute("name"), "GetTapeParmErr");
    EXPECT_EQ(property.getAttribute("caption"), "Status Description");
    EXPECT_EQ(property.getAttribute("value"), "Drive Not Ready");
  }
}

TEST(ScsiTapeReport, ADriveNeverReadyEndsAfterTwentyWaits) {
  storagetest::runOnFastClock("ScsiTapeReport.DISABLED_ADriveNeverReadyIsAskedTwentyOneTimes");
}

TEST(ScsiTapeRecord, ARestoredOrCopiedTapeIsClosedWithEmptyPatterns) {
  ScsiTape tape("tape", nullptr, 1, 2, 3, nullptr);
  optstream out;
  tape.Serialize(out, true, 0);
  std::string bytes = out.buffer();
  // The record ends with the handle: put a stale open handle there, as another process would have left it.
  ASSERT_GE(bytes.size(), 8u);
  for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i) bytes[i] = (i == bytes.size() - 8) ? 5 : 0;
  iptstream in(bytes, iptstream::memory);
  ScsiTape restored;
  restored.Serialize(in, false, 0);
  EXPECT_TRUE(in.good());
  EXPECT_FALSE(restored.IsOpen());
  ScsiTape copy(restored);
  EXPECT_FALSE(copy.IsOpen());
  EXPECT_EQ(copy.GetDefaultBlockSize(), 0u);
}

TEST(ScsiTapePattern, ResizeKeepsWholeBlocks) {
  struct Case {
    std::uint32_t size;
    std::int32_t fill;
    std::int32_t blocks;
    std::int32_t fillKept;
  } cases[] = {{1000, 0, 1, 0}, {511, 7, 0, 0}, {1024, 5, 2, 5}, {1024, 0, 2, 0}, {0, 3, 0, 0}};
  for (const Case& c : cases) {
    ScsiTapeTestPattern pattern;
    EXPECT_EQ(pattern.Resize(c.size, c.fill), c.blocks) << c.size;
    EXPECT_EQ(pattern.GetAllocatedSize(), c.blocks * 512);
    EXPECT_EQ(pattern.GetFillValue(), c.fillKept) << c.size;
    EXPECT_EQ(pattern.GetRequestedSize(), c.size);
    for (std::int32_t i = 0; i < pattern.GetAllocatedSize(); ++i) ASSERT_EQ(pattern.GetBuffer()[i], 0);
  }
  ScsiTapeTestPattern pattern;
  EXPECT_EQ(pattern.PagesFor(10000), 10000u / static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)));
}

TEST(ScsiTapePattern, StreamsRoundTripAndDamagedCountsAreRefused) {
  for (std::uint32_t size : {0u, 1536u}) {
    ScsiTapeTestPattern pattern(size);
    optstream out;
    pattern.Serialize(out, true, 0);
    if (size == 0) {
      // fill, blocks, allocated, 64-bit byte count, no bytes, requested size
      EXPECT_EQ(out.buffer(), std::string(24, '\0'));
    }
    iptstream in(out.buffer(), iptstream::memory);
    ScsiTapeTestPattern back(512);
    back.Serialize(in, false, 0);
    EXPECT_EQ(back.GetBlockCount(), pattern.GetBlockCount());
    EXPECT_EQ(back.GetAllocatedSize(), pattern.GetAllocatedSize());
    EXPECT_EQ(back.GetRequestedSize(), size);
    EXPECT_EQ(back.GetBuffer() != nullptr, size != 0);
  }
  auto record = [](std::int32_t blocks, std::int32_t allocated, std::uint64_t bytes) {
    optstream out;
    out.writeInt32(0);
    out.writeInt32(blocks);
    out.writeInt32(allocated);
    out.writeUInt64(bytes);
    return out.buffer();
  };
  // Each lies about its length; none may size an allocation.
  for (const std::string& damaged : {record(1, 512, 0xFFFFFFFFFFull), record(1, 1024, 1024), record(-1, -512, ~0ull),
                                     record(ScsiTapeTestPattern::maxBlocks + 1, (ScsiTapeTestPattern::maxBlocks + 1) * 512,
                                            std::uint64_t(ScsiTapeTestPattern::maxBlocks + 1) * 512)}) {
    iptstream in(damaged, iptstream::memory);
    ScsiTapeTestPattern back;
    EXPECT_ANY_THROW(back.Serialize(in, false, 0));
    EXPECT_EQ(back.GetBuffer(), nullptr);
  }
  // Whole and honest about its bytes, but its requested size asks a copy for nine blocks of the one
  // there is: a copy would read past the buffer. Sizes that round down to the blocks stay.
  auto whole = [&](std::int32_t blocks, std::uint32_t requested) {
    std::string bytes = record(blocks, blocks * 512, std::uint64_t(blocks) * 512);
    bytes += std::string(std::size_t(blocks) * 512, '\x5a');
    optstream tail;
    tail.writeUInt32(requested);
    return bytes + tail.buffer();
  };
  for (std::uint32_t requested : {5000u, 0u, 1024u}) {
    iptstream in(whole(1, requested), iptstream::memory);
    ScsiTapeTestPattern back;
    EXPECT_ANY_THROW(back.Serialize(in, false, 0)) << requested;
    EXPECT_EQ(back.GetBuffer(), nullptr);
  }
  for (std::uint32_t requested : {512u, 1023u}) {
    iptstream in(whole(1, requested), iptstream::memory);
    ScsiTapeTestPattern back;
    back.Serialize(in, false, 0);
    ScsiTapeTestPattern copy(back);
    EXPECT_EQ(copy.GetAllocatedSize(), back.GetAllocatedSize()) << requested;
    ASSERT_NE(copy.GetBuffer(), nullptr);
    EXPECT_EQ(copy.GetBuffer()[511], 0x5a);
  }
}

TEST(ScsiInsertTapeTestEntry, PassesAtOnceAndDefaultsToNoRetries) {
  ScsiInsertTapeTest test("ignored", nullptr);
  EXPECT_EQ(test.GetName(), "ScsiInsertTapeTest");
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Tape Insert Test");
  const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
  ASSERT_NE(retries, nullptr);
  EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
  XmlObject command("<runTest/>");
  EXPECT_TRUE(test.DoRun(command));
}

// A tape drive that is ready at once and answers the unload as told.
struct ReadyTape : ScsiTape {
  bool unloadAccepted = true;
  int unloads = 0;
  bool TestUnitReady() override { return true; }
  bool Unload() override {
    ++unloads;
    return unloadAccepted;
  }
};

TEST(ScsiEjectTapeTestRun, UnloadsAReadyTapeAndFailsARefusedUnload) {
  for (bool accepted : {true, false}) {
    ReadyTape tape;
    tape.unloadAccepted = accepted;
    ScsiEjectTapeTest test("ignored", &tape);
    EXPECT_EQ(test.GetName(), "scsiEjectTapeTest");
    XmlObject command("<runTest/>");
    if (accepted) {
      EXPECT_TRUE(test.DoRun(command));
    } else {
      try {
        test.DoRun(command);
        ADD_FAILURE() << "a refused unload passed";
      } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "Could not eject tape");
      }
    }
    EXPECT_EQ(tape.unloads, 1);
  }
  ScsiEjectTapeTest onOther("x", nullptr);
  XmlObject command("<runTest/>");
  EXPECT_FALSE(onOther.DoRun(command));
}

// The operator loads a tape while the question is up and then cancels the run; the host ends the
// question with an empty answer, which reads as "OK", and that is no consent to eject it.
TEST(ScsiEjectTapeTestRun, ARunCanceledAtTheInsertQuestionLeavesTheLoadedTapeIn) {
  struct LoadedAtTheQuestion : ReadyTape {
    bool loaded = false;
    bool TestUnitReady() override { return loaded; }
  } tape;
  ScsiEjectTapeTest test("ignored", &tape);
  operatorfixture::Operator op;
  op.type({""});
  op.onQuestion = [&] {
    tape.loaded = true;
    test.Cancel();
  };
  XmlObject command("<runTest/>");
  EXPECT_FALSE(test.DoRun(command));
  EXPECT_EQ(op.questions.size(), 1u);
  EXPECT_EQ(tape.unloads, 0);
}

// The operator presses OK with no tape in, then cancels while the test waits for one: the wait of ten
// seconds outlasted the host's patience, and a tape loaded after the cancel was ejected.
TEST(ScsiEjectTapeTestRun, ACancelWhileWaitingForTheTapeEndsTheWaitAndEjectsNothing) {
  struct LoadedAfterTheCancel : ReadyTape {
    std::function<void()> cancel;
    int looks = 0;
    bool TestUnitReady() override {
      // The look before the question, the first after it (the cancel comes then), then a tape.
      if (++looks == 2) cancel();
      return looks > 2;
    }
  } tape;
  ScsiEjectTapeTest test("ignored", &tape);
  tape.cancel = [&] { test.Cancel(); };
  operatorfixture::Operator op;
  XmlObject command("<runTest/>");
  EXPECT_FALSE(test.DoRun(command));
  EXPECT_EQ(op.questions.size(), 1u);
  EXPECT_EQ(tape.looks, 2);
  EXPECT_EQ(tape.unloads, 0);
}

// Another job's run holds the drive (a write test over the tape, or an eject test whose operator is
// loading one): let in, this run unloaded the tape under it. It asks nothing and unloads nothing.
TEST(ScsiEjectTapeTestRun, ARunFindingItsDriveHeldElsewhereUnloadsNothing) {
  ReadyTape tape;
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &tape));
  ScsiEjectTapeTest test("ignored", &tape);
  operatorfixture::Operator op;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(op.questions.empty());
  EXPECT_EQ(tape.unloads, 0);
}

TEST(ScsiEjectTapeTestRun, IdentificationAddsTheEjectTest) {
  ScsiTape tape("sasTape", nullptr, 0, 0, 0, nullptr);
  XmlObject element;
  tape.DoID(element, true);
  const XmlObject* test = element.selectNode("test", "@name='scsiEjectTapeTest'");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->getAttribute("caption"), "Tape Eject Test");
}

}  // namespace
