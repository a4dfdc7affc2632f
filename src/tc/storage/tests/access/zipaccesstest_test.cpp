#include "tc/storage/tests/access/zipaccesstest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"

using blockdevicetest::Access;
using blockdevicetest::FixtureDrive;

namespace {

// A Zip drive of `blocks` blocks, accesses recorded only; for the writing runs, named as the fixture
// tree's free disk, which the storage seam shows free.
std::unique_ptr<FixtureDrive> zipDrive(uint64_t blocks, uint32_t blockSize = 512, std::string path = "") {
    return std::make_unique<FixtureDrive>("IdeZipDrive", std::move(path), blocks, blockSize, "IdeZipDrive");
}

std::vector<Access> reads(uint64_t first, uint64_t step, uint16_t count, size_t n) {
    std::vector<Access> out;
    for (size_t i = 0; i < n; ++i) out.push_back({0, first + i * step, count});
    return out;
}

std::string thrownCaption(ZipAccessTest& test, XmlObject& command) {
    try {
        test.DoRun(command);
    } catch (const ZunError& error) {
        return error.caption + "|" + error.text;
    }
    return "nothing thrown";
}

}  // namespace

TEST(ZipAccessTest, CommandAttributesPlanTheAccessesInsideTheMargin) {
    struct Case {
        const char* what;
        uint64_t blocks;
        const char* order;
        const char* attributes;
        std::vector<Access> expected;
    };
    std::vector<Access> wholeDisk = reads(0, 250, 250, 4);
    wholeDisk.push_back({0, 1000, 100});
    const Case cases[] = {
        // 1350 blocks, 1100 testable: the remainder below the margin is read as a tail.
        {"the whole range, its remainder too", 1350, "SEQUENTIAL", "SkipFactor='0'", wholeDisk},
        {"BlockCount 1100", 5000, "SEQUENTIAL", "blockCount='1100' SkipFactor='0'", wholeDisk},
        {"skipping", 5000, "SEQUENTIAL", "blockCount='1000' SkipFactor='250'", reads(0, 500, 250, 2)},
        {"selective size 0 tests the range", 1350, "SEQUENTIAL",
         "SelectiveMode='1' SelectiveSizeParm='0' SkipFactor='0'", wholeDisk},
        {"the device's maximum per access", 1350, "SEQUENTIAL", "blockCount='400' BlocksPerAccess='5000' SkipFactor='0'",
         reads(0, 200, 200, 2)},
        // A start and a count whose sum passes 2^64 are held to the range, not wrapped round past its end.
        {"a count near 2^64", 1350, "SEQUENTIAL", "StartBlock='1000' blockCount='18446744073709551615' SkipFactor='0'",
         {{0, 1000, 100}}},
        {"butterfly stays inside", 1250, "BUTTERFLY", "blockCount='1000'",
         {{0, 0, 250}, {0, 875, 125}, {0, 250, 250}, {0, 625, 250}, {0, 500, 125}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto drive = zipDrive(c.blocks);
        drive->SetMaxBlocksPerAccess(200 + 50 * (std::string(c.what) != "the device's maximum per access"));
        ZipAccessTest test("t", drive.get(), "", "READ", "", "", 1);
        XmlObject command("<runTest AccessOrder='" + std::string(c.order) + "' " + c.attributes + "/>");
        EXPECT_TRUE(test.DoRun(command));
        EXPECT_EQ(drive->accesses, c.expected);
        for (const Access& access : drive->accesses) EXPECT_LE(access.block + access.count, c.blocks - 250);
    }
}

TEST(ZipAccessTest, RangeChecksAndQuickMode) {
    struct Case {
        const char* what;
        uint64_t blocks;
        const char* attributes;
        const char* error;
        uint64_t blockCount;
    } cases[] = {
        // Without the checks the count wrapped round to nearly 2^64 blocks.
        {"a start past the end", 1350, "StartBlock='5000'",
         "Invalid parameter list|StartBlock(5000) was greater than EndBlock(1100)", 0},
        {"a start at the end", 1350, "StartBlock='1100'", "Invalid parameter list|BlockCount(0) was less than 1", 0},
        {"an end past the last testable block", 1350, "AccessOrder='RANDOM' EndBlock='1200' blockCount='10'",
         "Invalid parameter list|EndBlock(1200) > LastTestableBlock(1100)", 0},
        {"a start above the end", 1350, "AccessOrder='RANDOM' StartBlock='900' EndBlock='800' blockCount='10'",
         "Invalid parameter list|StartBlock(900) was greater than EndBlock(800)", 0},
        {"quick on a small disk", 1350, "quick='1'", "", 110},
        {"quick on a large disk", 100000, "quick='1'", "", 5000},
        {"leading digits", 100000, "blockCount='750blocks' SkipFactor='0'", "", 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto drive = zipDrive(c.blocks);
        ZipAccessTest test("t", drive.get(), "", "READ", "", "", 1);
        XmlObject command("<runTest " + std::string(c.attributes) + "/>");
        if (*c.error) {
            EXPECT_EQ(thrownCaption(test, command), c.error);
            EXPECT_TRUE(drive->accesses.empty());
            continue;
        }
        EXPECT_TRUE(test.DoRun(command));
        EXPECT_EQ(test.BlockCount, c.blockCount);
    }
}

TEST(ZipAccessTest, DriveAndMediaChecksAskTheOperator) {
    struct Case {
        const char* what;
        const char* className;
        std::vector<bool> ready;
        std::vector<int> answers;
        const char* result;
        size_t questions;
    } cases[] = {
        {"not a Zip drive", "IdeFloppy", {true}, {}, "Zip drive cable or drive may need replacement|Unit not ready", 0},
        {"no disk, canceled", "IdeZipDrive", {false}, {1}, "Cancel|", 1},
        {"no disk after OK", "IdeZipDrive", {false, false}, {0}, "Media not present in drive|Unit not ready", 1},
        {"a disk after OK", "IdeZipDrive", {false, true}, {0}, "nothing thrown", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDrive drive(c.className, "", 1350, 512, "IdeZipDrive");
        size_t asked = 0;
        drive.readiness = [&] { return c.ready[std::min(asked++, c.ready.size() - 1)]; };
        ZipAccessTest test("t", &drive, "SEQUENTIAL", "READ", "", "", 1);
        operatorfixture::Operator op;
        op.answers = c.answers;
        XmlObject command("<runTest blockCount='250'/>");
        EXPECT_EQ(thrownCaption(test, command), c.result);
        ASSERT_EQ(op.questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(op.questions[0], "Please ensure that the zip drive contains a zip disk and press OK");
            EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"OK", "Cancel"}));
        }
    }
    {
        // Its empty answer reads as OK: the run ends unjudged, not failed for the disk nobody inserted.
        SCOPED_TRACE("canceled at the question");
        FixtureDrive drive("IdeZipDrive", "", 1350, 512, "IdeZipDrive");
        drive.ready = false;
        ZipAccessTest test("t", &drive, "SEQUENTIAL", "READ", "", "", 1);
        operatorfixture::Operator op;
        op.onQuestion = [&] { test.Cancel(); };
        XmlObject command("<runTest blockCount='250'/>");
        EXPECT_EQ(thrownCaption(test, command), "nothing thrown");
        EXPECT_EQ(op.questions.size(), 1u);
        EXPECT_TRUE(drive.accesses.empty());
    }
    {
        SCOPED_TRACE("the removal prompt");
        auto drive = zipDrive(1350);
        ZipAccessTest test("t", drive.get(), "SEQUENTIAL", "READ", "", "", 1);
        operatorfixture::Operator op;
        XmlObject command("<runTest blockCount='250' RemoveMdia='1'/>");
        EXPECT_TRUE(test.DoRun(command));
        EXPECT_EQ(op.questions, (std::vector<std::string>{"Remove the ZIP disk and press OK."}));
    }
}

TEST(ZipAccessTest, SaveWriteReadCompareRestoreKeepsTheDisk) {
    std::vector<uint8_t> original(1350 * 512);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 13 + i / 512);
    storageiotest::IoFixture tree;
    auto drive = zipDrive(1350, 512, storageiotest::diskPath);
    drive->image = original;
    ZipAccessTest test("t", drive.get(), "SEQUENTIAL", "RWRC", "", "", 1);
    XmlObject command("<runTest SkipFactor='0' BlocksPerAccess='100'/>");
    EXPECT_TRUE(test.DoRun(command));
    EXPECT_EQ(drive->image, original);
    EXPECT_EQ(drive->accesses.size(), 11u * 4);
    // A byte changed in the last four of a step fails the run; the disk keeps its data.
    int reads = 0;
    drive->afterAccess = [&](const Access& access, uint8_t* buffer) {
        if (access.mode == 0 && access.block == 300 && ++reads == 2) buffer[100 * 512 - 2] ^= 1;
    };
    XmlObject again("<runTest SkipFactor='0' BlocksPerAccess='100'/>");
    EXPECT_EQ(thrownCaption(test, again), "Error limit exceeded|");
    EXPECT_EQ(drive->image, original);
}

TEST(ZipAccessTest, CatalogEntryPerOrderAndBlockSize) {
    struct Case {
        const char* what;
        const char* order;
        const char* mode;
        uint32_t blockSize;
        uint64_t blocks;
        std::vector<std::string> names;
        const char* blockCountDefault;
        const char* perAccessDefault;
    } cases[] = {
        {"sequential", "SEQUENTIAL", "READ", 512, 1350,
         {"retries", "StartBlock", "blockCount", "SkipFactor", "BlocksPerAccess", "RemoveMdia"}, "1100", "250"},
        {"random on 2048-byte blocks", "RANDOM", "READ", 2048, 400000,
         {"retries", "StartBlock", "EndBlock", "blockCount", "BlocksPerAccess", "RemoveMdia"}, "20000", "128"},
        {"choosing order and mode", "", "", 512, 400000,
         {"retries", "StartBlock", "blockCount", "BlocksPerAccess", "AccessMode", "AccessOrder", "RemoveMdia"},
         "399750", "250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto drive = zipDrive(c.blocks, c.blockSize);
        ZipAccessTest test("t", drive.get(), c.order, c.mode, "", "", 1);
        XmlObject entry(test.ToXml());
        std::vector<std::string> names;
        for (const XmlObject* parameter : entry.selectNodes("parameter")) {
            names.push_back(parameter->getAttribute("name"));
            if (names.back() != "retries") {
                EXPECT_EQ(parameter->findAttribute("max"), nullptr) << names.back();
            }
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(entry.selectNode("parameter", "@name='retries'")->getAttribute("defaultValue"), "0");
        EXPECT_EQ(entry.selectNode("parameter", "@name='blockCount'")->getAttribute("defaultValue"), c.blockCountDefault);
        EXPECT_EQ(entry.selectNode("parameter", "@name='BlocksPerAccess'")->getAttribute("defaultValue"),
                  c.perAccessDefault);
        if (const XmlObject* order = entry.selectNode("parameter", "@name='AccessOrder'")) {
            auto items = order->selectNodes("TextItem");
            ASSERT_EQ(items.size(), 4u);
            EXPECT_EQ(items.back()->getAttribute("name"), "complete");
        }
    }
    // An unreadable capacity leaves a debug line and the previous values.
    auto drive = zipDrive(1350);
    drive->failSize = true;
    ZipAccessTest test("t", drive.get(), "SEQUENTIAL", "READ", "", "", 1);
    std::string entry;
    EXPECT_EQ(testsupport::debugOutputOf([&] { entry = test.ToXml(); }),
              "GetBlockCount() threw an error (no problem if doing CATALOG!)\n");
    EXPECT_EQ(XmlObject(entry).selectNode("parameter", "@name='blockCount'")->getAttribute("defaultValue"), "1100");
}

TEST(ZipAccessTest, FlagsCopyAndStreamRoundTrip) {
    storageiotest::IoFixture tree;
    auto drive = zipDrive(1350, 512, storageiotest::diskPath);
    drive->image.assign(1350 * 512, 0);
    ZipAccessTest quick("q", drive.get(), "RANDOM", "READ", "", "", 0);
    XmlObject flags(quick.ToXml());
    EXPECT_EQ(flags.getAttribute("quick"), "1");
    EXPECT_EQ(flags.getAttribute("interactive"), "0");
    ZipAccessTest test("SeqRwrcTest", drive.get(), "SEQUENTIAL", "RWRC", "Sequential Save-WRC-Restore Test", "", 1);
    XmlObject entry(test.ToXml());
    EXPECT_EQ(entry.getAttribute("quick"), "0");
    EXPECT_EQ(entry.getAttribute("destructive"), "1");
    EXPECT_EQ(entry.getAttribute("interactive"), "1");
    XmlObject command("<runTest blockCount='500' SkipFactor='0'/>");
    ASSERT_TRUE(test.DoRun(command));
    std::unique_ptr<ZipAccessTest> copy(static_cast<ZipAccessTest*>(test.Clone()));
    EXPECT_EQ(copy->BufferSize, 0u);
    EXPECT_TRUE(copy->DataBuffer.empty());
    EXPECT_EQ(copy->BlockCount, 500u);

    // Streamed with its drive: the fields and the drive come back (BlocksPerAccess in 32 bits).
    drive->className = "FixtureDrive";
    drive->AddTest(copy.release());
    optstream out;
    out.writeObjectPointer(drive.get());
    iptstream in(out.buffer(), iptstream::memory);
    FixtureDrive* restoredDrive = nullptr;
    in.readObjectPointer(restoredDrive);
    ASSERT_NE(restoredDrive, nullptr);
    std::unique_ptr<FixtureDrive> owner(restoredDrive);
    auto* back = dynamic_cast<ZipAccessTest*>(owner->FindTest("SeqRwrcTest"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->TargetDevice, owner.get());
    EXPECT_EQ(back->RunCount, 1u);
    EXPECT_EQ(back->BlocksPerAccess, 250u);
    EXPECT_EQ(back->LastTestableBlock, 1100u);
    EXPECT_EQ(back->BlockCount, 500u);
    EXPECT_EQ(back->AccessModeText, "RWRC");
    EXPECT_EQ(back->hflag, 1);
}

ZUN_REGISTER_PERSISTENT(FixtureDrive);
