/*
 * Checks an access test at two levels: some cases set its run fields by hand through runPlanned
 * and call RunOrder directly, others go from a command through Prepare to ApplyParameters or
 * DoRun. A fixture disk stands under most cases; it records accesses as {mode, block, count}, with
 * mode 0 a read and 1 a write, and its hooks inject soft errors, failures, changed bytes or a
 * kill. Expectations compare that record, the disk's image, the error counters and the output
 * text. Hooks and recorded accesses outlive a single run, so cases that reuse a disk clear them in
 * between. Later cases cover the step data a killed run leaves in the write directory and the
 * commands that reach a host's disk.
 */
#include "tc/storage/tests/access/accesstest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/raid_fixture.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/hostdisk_fixture.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "slowclock.h"
#include "testsupport.h"

using blockdevicetest::Access;
using blockdevicetest::FixtureDisk;

namespace {

// A test whose clock the case sets, or the platform's when `realClock` is set.
class ClockedTest : public AccessTest {
public:
    using AccessTest::AccessTest;
    // Seconds, on the same scale as RunStartTime; read while realClock is false.
    int64_t now = 0;
    bool realClock = false;
    int64_t Seconds() const { return CurrentSeconds(); }
    std::string Output() const { return output.str(); }
    // As the framework does before a run: fresh parameters, each from the command's attribute.
    void Prepare(const XmlObject& command) {
        // The reset comes first so that values of an earlier run on the same object do not carry
        // over into this one.
        ResetParameters();
        // The lookup goes by the parameter's own name, so a command attribute that matches no
        // parameter of this test is not passed on here.
        for (Parameter* parameter : GetParameters().Items()) parameter->SetValue(command.getAttribute(parameter->GetName()));
    }

protected:
    // The engine's time limit is judged through this override, which lets a case jump past a limit
    // without waiting.
    int64_t CurrentSeconds() const override { return realClock ? AccessTest::CurrentSeconds() : now; }
};

// The caption of the ZunError `run` throws.
template <class Run>
std::string thrownCaption(Run&& run) {
    // Only a ZunError is turned into its caption; another exception type passes through and fails
    // the calling test as unexpected.
    try {
        run();
    } catch (const ZunError& error) {
        return error.caption;
    }
    // A plain string rather than a failure, so that a table can list "nothing thrown" as an
    // expected outcome beside real captions.
    return "nothing thrown";
}

// One planned run and the accesses it should make. The cases fill it by position, so a new field
// in the middle shifts the values of the existing rows.
struct Plan {
    const char* what;
    const char* order;
    // All in blocks, with end exclusive: start 0, end 1000 and 250 per access gives four accesses,
    // the last over 750 to 999. For REGION, count is the number of accesses in a region instead of
    // blocks.
    uint64_t blocks, start, end, count, perAccess, skip;
    // Gigabytes to cover at the end of the drive; zero leaves the selective mode off.
    uint8_t selective = 0;
    std::vector<Access> expected;
};

// Prepares the run fields as ApplyParameters leaves them, then runs one order.
template <class Disk>
void runPlanned(ClockedTest& test, Disk& disk, const Plan& plan) {
    // ApplyParameters does not run here, so what it would have derived must be set before
    // RunOrder. Nothing is clipped or checked on the way, which lets a plan hand the engine values
    // such as a butterfly count larger than its range.
    test.BlockSize = disk.blockSize;
    // The whole device counts as testable, without the cap that ApplyParameters puts on a large
    // optical disc.
    test.LastTestableBlock = test.DeviceBlocks = disk.blocks;
    test.StartBlock = plan.start;
    test.EndBlock = plan.end;
    test.BlockCount = plan.count;
    test.BlocksPerAccess = plan.perAccess;
    test.SkipFactor = plan.skip;
    test.SelectiveActive = plan.selective ? 1 : 0;
    test.SelectiveSize = plan.selective;
    test.RunOrder(plan.order);
}

// Builds an expected record of reads, mode 0, from {block, count} pairs in the order they should
// happen.
std::vector<Access> reads(std::initializer_list<std::pair<uint64_t, uint16_t>> list) {
    std::vector<Access> out;
    for (auto [block, count] : list) out.push_back({0, block, count});
    return out;
}

}  // namespace

// The streaming case below writes a FixtureDisk through an object pointer and reads it back as a
// new object, which takes a registered class.
ZUN_REGISTER_PERSISTENT(FixtureDisk);

// In the butterfly over 1000 blocks, the low half climbs 0, 100, 200, 300, 400 while the high half
// comes down from the end. The first high access is half a stride, 950 to 999, so the later ones
// start at 850, 750, 650 and 550. That makes 500 + 450 blocks, and the remaining 50 are read at
// 500, where the low half stopped. Over 100 to 300 the count of 5000 is cut to the 200 blocks of
// the range.
TEST(AccessTestEngine, EachOrderMakesThePlannedAccessesInsideTheRange) {
    // The region row starts a region at each tenth of the 1000 blocks and makes three accesses of
    // 50 in it, so a region's third access falls on the first blocks of the next one. The last
    // region, at 900, gets two, since its third would start at block 1000. The selective row
    // starts at 1000 although its plan says 0: one gigabyte is 2097152 blocks of 512 bytes,
    // counted back from the end of a drive 1000 blocks larger.
    std::vector<Plan> plans = {
        {"whole strides", "SEQUENTIAL", 2000, 0, 1000, 1000, 250, 0, 0, reads({{0, 250}, {250, 250}, {500, 250}, {750, 250}})},
        {"the tail takes what is left", "SEQUENTIAL", 2000, 0, 1100, 1100, 250, 0, 0,
         reads({{0, 250}, {250, 250}, {500, 250}, {750, 250}, {1000, 100}})},
        {"skipping", "SEQUENTIAL", 2000, 0, 1000, 1000, 250, 250, 0, reads({{0, 250}, {500, 250}})},
        {"skipping with a tail", "SEQUENTIAL", 2000, 10, 1110, 1100, 250, 250, 0,
         reads({{10, 250}, {510, 250}, {1010, 100}})},
        {"butterfly fills the middle", "BUTTERFLY", 1000, 0, 1000, 1000, 100, 0, 0,
         reads({{0, 100}, {950, 50}, {100, 100}, {850, 100}, {200, 100}, {750, 100}, {300, 100}, {650, 100},
                {400, 100}, {550, 100}, {500, 50}})},
        {"butterfly count larger than its range", "BUTTERFLY", 400, 100, 300, 5000, 100, 0, 0,
         reads({{100, 100}, {250, 50}, {200, 50}})},
        {"regions stop at the last block", "REGION", 1000, 0, 0, 3, 50, 0, 0,
         reads({{0, 50}, {50, 50}, {100, 50}, {100, 50}, {150, 50}, {200, 50}, {200, 50}, {250, 50}, {300, 50},
                {300, 50}, {350, 50}, {400, 50}, {400, 50}, {450, 50}, {500, 50}, {500, 50}, {550, 50}, {600, 50},
                {600, 50}, {650, 50}, {700, 50}, {700, 50}, {750, 50}, {800, 50}, {800, 50}, {850, 50}, {900, 50},
                {900, 50}, {950, 50}})},
        {"selective: the last gigabyte", "SEQUENTIAL", 2097152 + 1000, 0, 2097152 + 1000, 0, 65535, 0, 1, {}},
    };
    // The selective case: 32 whole accesses and a tail of 32 at the end of the drive.
    for (uint64_t i = 0; i < 32; ++i) plans.back().expected.push_back({0, 1000 + i * 65535, 65535});
    // 32 accesses of 65535 blocks cover 2097120 of the 2097152, which leaves 32. 65535 is also the
    // largest count a 16-bit access can hold.
    plans.back().expected.push_back({0, 1000 + 32 * 65535, 32});
    for (const Plan& plan : plans) {
        FixtureDisk disk("", plan.blocks, 512);
        ClockedTest test("t", &disk, plan.order, "READ", "", "", 0);
        runPlanned(test, disk, plan);
        EXPECT_EQ(disk.accesses, plan.expected) << plan.what;
        // Judged apart from the expected list, so a row written with a wrong expectation past the
        // end of the device still fails.
        for (const Access& access : disk.accesses) EXPECT_LE(access.block + access.count, plan.blocks) << plan.what;
    }
}

// A count of 1030 at 100 per access makes ten whole steps and one of 30, hence 11 accesses. An
// access cut short at the end of the range still takes its full planned size off the count; if it
// took only the blocks read, more than 11 would be needed.
TEST(AccessTestEngine, RandomAccessesStayInTheRangeAndMoveTheCount) {
    FixtureDisk disk("", 5000, 512);
    ClockedTest test("t", &disk, "RANDOM", "READ", "", "", 0);
    runPlanned(test, disk, {"random", "RANDOM", 5000, 1000, 1150, 1030, 100, 0, 0, {}});
    ASSERT_EQ(disk.accesses.size(), 11u);
    bool shortened = false;
    for (const Access& access : disk.accesses) {
        EXPECT_GE(access.block, 1000u);
        EXPECT_LE(access.block + access.count, 1150u);
        // A start above 1050 leaves fewer than 100 blocks before 1150, so the access is cut to end
        // exactly there: a start of 1100 reads 50.
        shortened |= access.count < 100 && access.block + access.count == 1150;
    }
    EXPECT_TRUE(shortened);
    // The last step has 30 blocks left to plan, and fewer are read if it starts above 1120.
    EXPECT_EQ(disk.accesses.back().count <= 30, true);
}

// A drive that corrects its reads of one block: every transfer of a step is counted, so the
// save-write-read-compare-restore step's reads count as the read test's do, not only its restore.
TEST(AccessTestEngine, SoftErrorsOfEveryTransferOfAStepCount) {
    // Block 600 lies in the step over 500 to 749. The read test passes it once; the
    // save-write-read-compare-restore step reads it twice, for the save and for the read-back,
    // while its writes report nothing.
    struct Case {
        const char* mode;
        uint32_t softErrors;
    };
    for (const Case& c : {Case{"READ", 1}, Case{"RWRC", 2}}) {
        SCOPED_TRACE(c.mode);
        FixtureDisk disk("", 4000, 512);
        // A uniform fill makes the restore easy to judge below: a byte left over from the pattern
        // shows as something other than 0x5A.
        disk.image.assign(4000 * 512, 0x5A);
        disk.softErrorsWhen = [](const Access& access) {
            return access.mode == 0 && access.block <= 600 && 600 < access.block + access.count ? 1 : 0;
        };
        ClockedTest test("t", &disk, "SEQUENTIAL", c.mode, "", "", 0);
        // Far above the one or two errors expected, so the run reaches its end and the counters
        // show its total.
        test.SoftErrorLimit = 100;
        runPlanned(test, disk, {"", "SEQUENTIAL", 4000, 0, 1000, 1000, 250, 0, 0, {}});
        EXPECT_EQ(test.SoftErrors, c.softErrors);
        EXPECT_EQ(test.HardErrors, 0u);

        disk.accesses.clear();
        // This one keeps the soft error limit it was constructed with, so the errors of the step
        // at 500 end the run. In RWRC mode that happens with the pattern already written once,
        // which is why the image is checked afterwards.
        ClockedTest limited("t", &disk, "SEQUENTIAL", c.mode, "", "", 0);
        EXPECT_EQ(thrownCaption([&] { runPlanned(limited, disk, {"", "SEQUENTIAL", 4000, 0, 1000, 1000, 250, 0, 0, {}}); }),
                  "Error limit exceeded");
        // The data went back before the step's errors were judged.
        EXPECT_TRUE(std::all_of(disk.image.begin(), disk.image.end(), [](uint8_t byte) { return byte == 0x5A; }));
    }
}

// The plan makes ten accesses, at 0, 100 and so on up to 900. The blocks below share one disk, so
// each that changes a hook or an error setting puts it back, and the ones that judge the record
// clear it first.
TEST(AccessTestEngine, LimitsRetryBudgetTimeAndCancel) {
    FixtureDisk disk("", 4000, 512);
    Plan plan{"", "SEQUENTIAL", 4000, 0, 1000, 1000, 100, 0, 0, {}};
    {
        SCOPED_TRACE("a soft error over the limit");
        disk.softErrorsPerAccess = 1;
        ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
        // The limit itself is still allowed: the first two errors pass, and the third access takes
        // the counter to 3 and ends the run.
        test.SoftErrorLimit = 2;
        EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, plan); }), "Error limit exceeded");
        EXPECT_EQ(test.SoftErrors, 3u);
        disk.softErrorsPerAccess = 0;
    }
    {
        SCOPED_TRACE("two errors forgiven, the third fails");
        disk.accesses.clear();
        // Fails at 300, 600 and 900 and leaves block 0 alone. The run goes on with the next access
        // after a forgiven failure; tried again at 300 it would fail there until the budget was
        // gone, and the last access would not be 900.
        disk.failWhen = [](const Access& access, size_t) { return access.block % 300 == 0 && access.block > 0; };
        disk.softErrorsPerAccess = 1;
        ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
        // Two failures take the budget from 3 to 1, and at 1 the next failure is thrown. A budget
        // of n therefore forgives n - 1 errors.
        test.RetryBudget = 3;
        test.SoftErrorLimit = 100;
        EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, plan); }), "Medium error");
        EXPECT_EQ(disk.accesses.back().block, 900u);
        EXPECT_EQ(test.RetryBudget, 1u);
        EXPECT_EQ(test.HardErrors, 0u);
        // The forgiven passes add nothing; the totals of the passes before them stay.
        EXPECT_EQ(test.SoftErrors, 7u);
        disk.failWhen = nullptr;
        disk.softErrorsPerAccess = 0;
    }
    {
        SCOPED_TRACE("the time limit");
        disk.accesses.clear();
        ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
        test.SetParameters();
        test.timeout.SetValue("60");
        test.RunStartTime = 100;
        // 61 seconds after the start is over the limit of 60, and the run ends before its first
        // access. At 160, exactly 60 seconds in, it still runs through, so the limit is inclusive.
        test.now = 161;
        EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, plan); }), "Total time allocated for this test has expired");
        EXPECT_TRUE(disk.accesses.empty());
        test.now = 160;
        runPlanned(test, disk, plan);
        EXPECT_EQ(disk.accesses.size(), 10u);
    }
    {
        SCOPED_TRACE("a cancel ends the run before the next access");
        disk.accesses.clear();
        ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
        // The hook runs once the access at 200 is done, so that access stays in the record as the
        // third and the one at 300 is not made. The cancel raises no error: runPlanned returns
        // normally.
        disk.afterAccess = [&](const Access& access, uint8_t*) {
            if (access.block == 200) test.Cancel();
        };
        runPlanned(test, disk, plan);
        EXPECT_EQ(disk.accesses.size(), 3u);
        // The hook holds a reference to the local test and must go before that test does.
        disk.afterAccess = nullptr;
    }
    {
        SCOPED_TRACE("an unknown order");
        ClockedTest test("t", &disk, "ZIGZAG", "READ", "", "", 0);
        // Caught by hand instead of through thrownCaption because the text is judged as well as
        // the caption.
        try {
            runPlanned(test, disk, {"", "ZIGZAG", 4000, 0, 1000, 1000, 100, 0, 0, {}});
            FAIL();
        } catch (const ZunError& error) {
            EXPECT_EQ(error.caption, "Invalid access order");
            EXPECT_EQ(error.text, "FixtureDisk: 'ZIGZAG'");
        }
    }
}

// The seconds a time limit counts run on past the wrap of the 32-bit millisecond tick count, which comes
// every 49.7 days of uptime (and every 4.3 ms on this clock, a million times fast): a limit whose run
// started before the wrap still ends it after the wrap, rather than never, the seconds since the start
// turned negative.
TEST(AccessTestEngine, TheTimeLimitOutlastsTheTickCountsWrap) {
    // The loops below spin on the tick count until it wraps, which is bearable only on the fast
    // clock; where this gives false the body must not run.
    if (!testsupport::runsOnClock("0.000001", "AccessTestEngine.TheTimeLimitOutlastsTheTickCountsWrap")) return;
    FixtureDisk disk("", 4000, 512);
    const Plan plan{"sequential", "SEQUENTIAL", 4000, 0, 4000, 1000, 100, 0, 0, {}};
    ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
    test.SetParameters();
    test.timeout.SetValue("60");
    test.realClock = true;
    // The run starts in the upper half of the tick count's range and is judged just after its wrap.
    auto untilWrapped = [] {
        // A tick lower than the one before it marks the wrap. The comparison is with the previous
        // sample, not the first, so the loop can start anywhere in the range.
        for (uint32_t last = platform::tickCountMs(), tick; (tick = platform::tickCountMs()) >= last; last = tick) {
        }
    };
    // The first wrap puts the count near zero, and the next loop waits for the upper half.
    // Starting from an unknown point could leave too little time before the wrap to start the run
    // in.
    untilWrapped();
    while (platform::tickCountMs() < 0x80000000u) {
    }
    // At least 2147483 seconds are on the clock here, half the range of the tick count. If the
    // seconds fell back to about 0 at the wrap, the elapsed time would come out near -2147483 and
    // stay below the limit of 60.
    test.RunStartTime = test.Seconds();
    untilWrapped();
    EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, plan); }), "Total time allocated for this test has expired");
    EXPECT_TRUE(disk.accesses.empty());
}

TEST(AccessTestEngine, SaveWriteReadCompareRestoreKeepsTheDataAndFindsChangedBytes) {
    std::vector<uint8_t> original(600 * 512);
    // The second term tells the blocks apart. 512 * 7 is a multiple of 256, so i * 7 alone would
    // give identical blocks, and data restored to the wrong block would go unnoticed.
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + i / 512);
    for (const char* order : {"SEQUENTIAL", "RANDOM", "BUTTERFLY", "REGION"}) {
        SCOPED_TRACE(order);
        FixtureDisk disk("", 600, 512);
        disk.image = original;
        ClockedTest test("t", &disk, order, "RWRC", "", "", 0);
        // REGION counts accesses in a region, so it gets 2 where the other orders get the 600
        // blocks of the disk.
        runPlanned(test, disk, {"", order, 600, 0, 600, std::string(order) == "REGION" ? 2u : 600u, 50, 0, 0, {}});
        EXPECT_EQ(disk.image, original);
        EXPECT_EQ(test.HardErrors, 0u);
        // An unchanged image would also result from a run that wrote nothing; this rules that out.
        EXPECT_TRUE(std::any_of(disk.accesses.begin(), disk.accesses.end(), [](const Access& a) { return a.mode == 1; }));
    }
    // A read-back with a byte changed, also among the step's last four.
    for (size_t offset : {size_t(17), size_t(2 * 512 - 1)}) {
        SCOPED_TRACE(offset);
        FixtureDisk disk("", 600, 512);
        disk.image = original;
        int reads = 0;
        disk.afterAccess = [&](const Access& access, uint8_t* buffer) {
            // The first read at block 4 is the save and the second the read-back. The bit is
            // flipped in the buffer the engine receives, not in the image, so the restore still
            // has good data to write. The counter moves only for reads at block 4, as the
            // conditions before it short-circuit.
            if (access.mode == 0 && access.block == 4 && ++reads == 2) buffer[offset] ^= 0x40;
        };
        ClockedTest test("t", &disk, "SEQUENTIAL", "RWRC", "", "", 0);
        EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, {"", "SEQUENTIAL", 600, 0, 600, 600, 2, 0, 0, {}}); }), "Error limit exceeded");
        EXPECT_EQ(disk.image, original);
        std::string text = test.Output();
        EXPECT_NE(text.find("Save-Write-Read-Compare-Restore Error: Block 4\n"), std::string::npos) << text;
        // The dump names the row, not the byte: offset 17 is found under 00000010 and offset 1023
        // under 000003f0.
        EXPECT_NE(text.find(formatString("  %08zx: ", offset & ~size_t(15))), std::string::npos) << text;
    }
    {
        SCOPED_TRACE("a failed read-back restores first");
        FixtureDisk disk("", 600, 512);
        disk.image = original;
        int reads = 0;
        // Fails the read-back of the step over blocks 8 to 11, when the pattern is already on the
        // disk. The save, the first read there, must succeed or there would be nothing to restore.
        disk.failWhen = [&](const Access& access, size_t) { return access.mode == 0 && access.block == 8 && ++reads == 2; };
        ClockedTest test("t", &disk, "SEQUENTIAL", "RWRC", "", "", 0);
        EXPECT_THROW(runPlanned(test, disk, {"", "SEQUENTIAL", 600, 0, 600, 600, 4, 0, 0, {}}), ZunError);
        EXPECT_EQ(disk.image, original);
        // The restoring write is the last access: the run ends with the error only after the data
        // is back.
        EXPECT_EQ(disk.accesses.back(), (Access{1, 8, 4}));
        EXPECT_NE(test.Output().find("Block 8"), std::string::npos);
    }
}

TEST(AccessTestEngine, HexDumpOfTheDifferingRows) {
    std::vector<uint8_t> a(520, 0), b(520, 0);
    EXPECT_EQ(AccessTest::HexDumpDifferences(a.data(), b.data(), 520), "");
    // Byte 17 is the second byte of the row at 0x10, so the marker line below has one blank column
    // of three characters, then the stars, then fourteen blank columns.
    b[17] = 0xAB;
    // As wide as the row's prefix: two spaces, eight hex digits, a colon and a space. It keeps the
    // marker line and the second buffer's line under the first.
    std::string blanks(12, ' ');
    std::string row = "  00000010: " + std::string(16 * 3, '0');
    std::string expected = "  00000010: ";
    for (int i = 0; i < 16; ++i) expected += "00 ";
    expected += "\n" + blanks + "   ***" + std::string(14 * 3, ' ') + "\n" + blanks + "00 ab ";
    for (int i = 0; i < 14; ++i) expected += "00 ";
    expected += "\n\n";
    EXPECT_EQ(AccessTest::HexDumpDifferences(a.data(), b.data(), 520), expected);
    // A block of 520 bytes: the last row holds the step's last 8 bytes only.
    b[17] = 0;
    b[519] = 1;
    std::string last = AccessTest::HexDumpDifferences(a.data(), b.data(), 520);
    EXPECT_EQ(last.substr(0, 12), "  00000200: ");
    // The row at 0x200 starts at byte 512 and ends at 519. Eight columns and then the line end
    // show that the dump does not read beyond the length it was given.
    EXPECT_EQ(last.find("00 00 00 00 00 00 00 00 \n"), 12u) << last;
}

// Rows give the command's texts first, then the fields expected after ApplyParameters. The quick
// runs show two cuts: 4000 blocks become a tenth, 400, while a tenth of 4000000 would be 400000
// and stops at 350000. A quick random run keeps the whole range and lowers its count to 5000.
TEST(AccessTest, ApplyParametersPreparesTheRange) {
    struct Case {
        const char* what;
        const char* deviceClass;
        uint64_t blocks;
        const char* order;
        const char* mode;
        const char* quick;
        const char* start;
        const char* count;
        const char* perAccess;
        // Left at zero in the rows that expect an error, where they are not compared.
        uint64_t startBlock, endBlock, blockCount, blocksPerAccess, lastTestable;
        const char* error;
        // Last and defaulted, so that only the rows that set an EndBlock have to name it.
        const char* end = "";
    } cases[] = {
        {"optical capped", "cdrom", 300000, "SEQUENTIAL", "READ", "0", "0", "0", "16", 0, 160000, 160000, 128, 160000, ""},
        {"start near the end", "disk", 10000, "SEQUENTIAL", "READ", "0", "9900", "500", "", 9900, 10000, 100, 200, 10000, ""},
        {"start at the end", "disk", 10000, "SEQUENTIAL", "READ", "0", "10000", "500", "", 0, 0, 0, 0, 0,
         "BlockCount(0) was less than 1"},
        // A start and a count whose sum passes 2^64 end at the last testable block, not wrapped round.
        {"start and count past 2^64", "disk", UINT64_MAX, "SEQUENTIAL", "READ", "0", "18446744073709551613", "5", "",
         18446744073709551613u, UINT64_MAX, 2, 200, UINT64_MAX, ""},
        {"2^63 and 2^63", "disk", UINT64_MAX, "SEQUENTIAL", "READ", "0", "9223372036854775808",
         "9223372036854775808", "", 9223372036854775808u, UINT64_MAX, 9223372036854775807u, 200, UINT64_MAX, ""},
        {"the whole count from near the end", "disk", UINT64_MAX, "SEQUENTIAL", "READ", "0", "18446744073709551610",
         "18446744073709551615", "", 18446744073709551610u, UINT64_MAX, 5, 200, UINT64_MAX, ""},
        {"quick small", "disk", 4000, "SEQUENTIAL", "READ", "1", "0", "0", "", 0, 400, 400, 200, 4000, ""},
        {"quick large sequential", "disk", 4000000, "SEQUENTIAL", "READ", "1", "0", "0", "", 0, 350000, 350000, 200,
         4000000, ""},
        {"quick large random", "disk", 4000000, "RANDOM", "READ", "1", "0", "0", "", 0, 4000000, 5000, 200, 4000000, ""},
        {"verify keeps its count", "disk", 4000000, "RANDOM", "VERIFY", "0", "0", "0", "", 0, 4000000, 16000, 250,
         4000000, ""},
        {"random from the end", "disk", 4000000, "RANDOM", "READ", "0", "4000000", "0", "", 0, 0, 0, 0, 0,
         "StartBlock(4000000) was not less than EndBlock(4000000)"},
        {"butterfly from the end", "disk", 4000000, "BUTTERFLY", "RWRC", "0", "4000000", "0", "", 0, 0, 0, 0, 0,
         "StartBlock(4000000) was not less than EndBlock(4000000)"},
        {"random over no block", "disk", 4000000, "RANDOM", "RWRC", "0", "5000", "100", "", 0, 0, 0, 0, 0,
         "StartBlock(5000) was not less than EndBlock(5000)", "5000"},
        {"random over one block", "disk", 4000000, "RANDOM", "READ", "0", "5000", "10", "", 5000, 5001, 10, 200,
         4000000, "", "5001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDisk disk("", c.blocks, 512, c.deviceClass);
        ClockedTest test("t", &disk, c.order, c.mode, "", "", 0);
        XmlObject command;
        command.setName("runTest");
        command.setStringAttribute("quick", c.quick);
        command.setStringAttribute("StartBlock", c.start);
        command.setStringAttribute("blockCount", c.count);
        command.setStringAttribute("BlocksPerAccess", c.perAccess);
        command.setStringAttribute("EndBlock", c.end);
        // Before ApplyParameters, since that call derives the run fields from the values set here.
        test.Prepare(command);
        // The drive's maximum drops after the catalog was made: reads and writes follow it.
        disk.SetMaxBlocksPerAccess(200);
        // An empty error text stands for a row that must be accepted.
        if (*c.error) {
            try {
                test.ApplyParameters(command);
                FAIL();
            } catch (const ZunError& error) {
                EXPECT_EQ(error.caption, "Invalid parameter list");
                EXPECT_EQ(error.text, c.error);
            }
            continue;
        }
        test.ApplyParameters(command);
        EXPECT_EQ(test.StartBlock, c.startBlock);
        EXPECT_EQ(test.EndBlock, c.endBlock);
        EXPECT_EQ(test.BlockCount, c.blockCount);
        EXPECT_EQ(test.BlocksPerAccess, c.blocksPerAccess);
        EXPECT_EQ(test.LastTestableBlock, c.lastTestable);
    }
}

// The 1000 blocks at 200 per access make five reads with one soft error apiece, which lands
// exactly on the offered limit of 5. The run must therefore end without throwing and with the
// counter at 5.
TEST(AccessTest, OfferedErrorLimitsAreTheRunsLimits) {
    FixtureDisk disk("", 4000, 512);
    disk.softErrorsPerAccess = 1;
    ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 0);
    XmlObject command("<runTest MaxSoftErrors='5' blockCount='1000' BlocksPerAccess='200' SkipFactor='0'/>");
    test.Prepare(command);
    test.ApplyParameters(command);
    EXPECT_EQ(test.SoftErrorLimit, 5u);
    test.RunOrder("SEQUENTIAL");
    EXPECT_EQ(test.SoftErrors, 5u);
}

// The mode ignores the sequential range and reads one block, 6187. The fixture's block holds
// zeros, as the dump shows, so the comparison fails and the run ends on its error limit; the
// output names the block before the row of bytes.
TEST(AccessTest, VerifyDataReadsTheTestBlockAlone) {
    FixtureDisk disk("", 300000, 2048, "cdrom");
    ClockedTest test("t", &disk, "SEQUENTIAL", "READ", "", "", 2);
    XmlObject command("<runTest VerifyData='1'/>");
    test.Prepare(command);
    test.ApplyParameters(command);
    EXPECT_EQ(test.VerifyDataMode, 1);
    EXPECT_EQ(thrownCaption([&] { test.RunOrder("SEQUENTIAL"); }), "Error limit exceeded");
    EXPECT_EQ(disk.accesses, (std::vector<Access>{{0, 6187, 1}}));
    EXPECT_NE(test.Output().find("Test Tarabin CD Read-Verify Error: Block 6187\n  00000000: 00 00"), std::string::npos)
        << test.Output();
}

TEST(AccessTest, CatalogFlagsStreamingAndCopies) {
    FixtureDisk disk("", 4000, 512);
    AccessTest test("SeqRwrcTest", &disk, "SEQUENTIAL", "RWRC", "", "", 0);
    EXPECT_EQ(test.GetCaption(), "Access Test");
    EXPECT_TRUE(test.LocksDevice());
    test.SetParameters();
    std::vector<std::string> names;
    for (const Parameter* parameter : test.GetParameters().Items()) names.push_back(parameter->GetName());
    // The order of the names is part of the check. A sequential test offers a SkipFactor, and the
    // random one below an EndBlock in its place; the random read on the optical drive offers no
    // error limits.
    EXPECT_EQ(names, (std::vector<std::string>{"timeout", "StartBlock", "blockCount", "SkipFactor", "BlocksPerAccess",
                                               "MaxHardErrors", "MaxSoftErrors"}));
    FixtureDisk cdrom("", 4000, 2048, "cdrom");
    AccessTest optical("RandReadTest", &cdrom, "RANDOM", "READ", "Random Read Test", "d", 2);
    optical.SetParameters();
    names.clear();
    for (const Parameter* parameter : optical.GetParameters().Items()) names.push_back(parameter->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"timeout", "StartBlock", "EndBlock", "blockCount", "BlocksPerAccess"}));

    test.RunCount = 3;
    test.HardErrorLimit = 7;
    // Above the 32-bit range, so a field narrowed on its way through the copy or the stream would
    // come back as 0.
    test.StartBlock = 1ull << 40;
    test.blockCount.SetValue("99");
    AccessTest copy(test);
    EXPECT_EQ(copy.RunCount, 3u);
    EXPECT_EQ(copy.blockCount.GetValue(), 99u);
    EXPECT_EQ(copy.BufferSize, 0u);
    EXPECT_EQ(copy.GetClassName(), std::string("AccessTest"));

    XmlObject entry(test.ToXml());
    EXPECT_EQ(entry.getAttribute("destructive"), "1");
    EXPECT_EQ(entry.getAttribute("quick"), "0");
    EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
    EXPECT_EQ(XmlObject(optical.ToXml()).getAttribute("interactive"), "1");
    EXPECT_EQ(XmlObject(optical.ToXml()).getAttribute("quick"), "1");

    // Streamed with its device: the fields, the parameters and the device come back.
    FixtureDisk owner("", 4000, 512);
    // A copy of the prepared test goes into the stream, so the values checked at the end have
    // passed through both the copy constructor and the streaming.
    auto* owned = new AccessTest(test);
    owned->SetDevice(&owner);
    // The test points back at the device that holds it. After reading, this pointer must lead to
    // the new device and not to the owner still alive here, which is what the comparison with back
    // checks.
    owned->TargetDevice = &owner;
    owner.AddTest(owned);
    // Differs from the 99 of the source, so the restored value can only come from this copy.
    owned->blockCount.SetValue("77");
    optstream out;
    out.writeObjectPointer(&owner);
    iptstream in(out.buffer(), iptstream::memory);
    FixtureDisk* back = nullptr;
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    // The cast fails with null unless the stream made an AccessTest again rather than some base
    // type.
    auto* restored = dynamic_cast<AccessTest*>(back->FindTest("SeqRwrcTest"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->TargetDevice, back);
    EXPECT_EQ(restored->RunCount, 3u);
    EXPECT_EQ(restored->HardErrorLimit, 7u);
    EXPECT_EQ(restored->StartBlock, 1ull << 40);
    EXPECT_EQ(restored->AccessModeText, "RWRC");
    EXPECT_EQ(restored->blockCount.GetValue(), 77u);
    // The object made by the read is freed here; restored, found through it, is not used after
    // this.
    delete back;
}

TEST(AccessTest, SequentialReadOverTheSimulatedDisk) {
    storageiotest::IoFixture fixture;
    FixtureDisk disk(storageiotest::diskPath, 64, 512);
    ClockedTest test("SeqReadTest", &disk, "SEQUENTIAL", "READ", "Sequential Read Test", "", 0);
    XmlObject command("<runTest BlocksPerAccess='5' SkipFactor='0'/>");
    test.Prepare(command);
    EXPECT_TRUE(test.DoRun(command));
    EXPECT_EQ(test.Output(), "SEQUENTIAL READ Access Test\nBlock: 0-64 (64) @ 5\nHard Errors: 0 (Max 0)\nSoft Errors: 0 (Max 0)\n");
    // 64 blocks at 5 per access are twelve whole accesses and a tail of 4 at block 60. The buffer
    // keeps the size of a whole access although the tail is shorter.
    EXPECT_EQ(disk.accesses.size(), 13u);
    EXPECT_EQ(disk.accesses.back(), (Access{0, 60, 4}));
    EXPECT_EQ(test.RunCount, 1u);
    // The last step read the blob's end and the zeros past it.
    EXPECT_EQ(test.BufferSize, 5u * 512);
}

// A RAID 5 volume's disk as the system sees it: the read test passes over it whole and the blocks are
// those written, with all three members or with one failed; a Save-WRC-Restore run leaves them so.
// With two failed the volume cannot be read.
TEST(AccessTest, ARaid5VolumesDiskReadsTheSameWithAFailedMember) {
    testsupport::TempWriteDir write;
    // Of three members, one member's worth of blocks holds parity, so the volume offers two times
    // 48, or 96 blocks.
    constexpr uint64_t memberBlocks = 48, blocks = 2 * memberBlocks;
    auto tree = std::make_shared<platform::MachineStorage>();
    storagetest::addRaid5Volume(*tree, memberBlocks, 4, 2);
    platform::setMachineStorage(tree);
    const char* path = "\\\\.\\PHYSICALDRIVE2";
    std::vector<uint8_t> written(blocks * 512);
    // As 512 * 13 is a multiple of 256, the block number added here is what tells one block from
    // another.
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 13 + i / 512);
    storageio::osBlockAccess(path, 1, 0, static_cast<uint16_t>(blocks), written.data(), 512);
    auto readAll = [&] {
        std::vector<uint8_t> bytes(blocks * 512);
        storageio::osBlockAccess(path, 0, 0, static_cast<uint16_t>(blocks), bytes.data(), 512);
        return bytes;
    };
    for (bool degraded : {false, true}) {
        SCOPED_TRACE(degraded ? "one member failed" : "all members");
        // The failure is set on the shared tree and the tree handed over again before the next
        // read.
        tree->targets[1].failed = degraded;
        platform::setMachineStorage(tree);
        EXPECT_EQ(readAll(), written);
        FixtureDisk volumeDisk(path, blocks, 512);
        ClockedTest read("SeqReadTest", &volumeDisk, "SEQUENTIAL", "READ", "", "", 0);
        XmlObject command("<runTest BlocksPerAccess='8' SkipFactor='0'/>");
        read.Prepare(command);
        EXPECT_TRUE(read.DoRun(command));
        EXPECT_EQ(read.HardErrors, 0u);
        ClockedTest rwrc("SeqRwrcTest", &volumeDisk, "SEQUENTIAL", "RWRC", "", "", 0);
        // Writes to the volume too, in the second round with a member failed, so the rebuilt data
        // must survive being written over and restored.
        runPlanned(rwrc, volumeDisk, {"", "SEQUENTIAL", blocks, 0, blocks, blocks, 8, 0, 0, {}});
        EXPECT_EQ(rwrc.HardErrors, 0u);
        EXPECT_EQ(readAll(), written);
    }
    // A second failed member leaves nothing to rebuild the rows from.
    tree->targets[2].failed = true;
    platform::setMachineStorage(tree);
    EXPECT_ANY_THROW(readAll());
    // The machine storage is set for the whole process; clearing it keeps the volume out of the
    // tests that follow.
    platform::setMachineStorage(nullptr);
}

// A count of 1000 at 100 per access gives ten sequential accesses, indexes 0 to 9, then ten random
// ones, 10 to 19, then eleven butterfly ones from index 20. The butterfly needs one more because
// its first high access is half a stride, which leaves 50 blocks for the end. The header and the
// totals appear once for the three orders together.
TEST(AccessTest, CompleteRunsThreeOrdersUnderOneHeaderAndANotReadyDiskFails) {
    FixtureDisk disk("", 2000, 512);
    ClockedTest test("t", &disk, "complete", "READ", "", "", 0);
    XmlObject command("<runTest BlocksPerAccess='100' blockCount='1000'/>");
    test.Prepare(command);
    EXPECT_TRUE(test.DoRun(command));
    std::string text = test.Output();
    EXPECT_EQ(text, "complete READ Access Test\nBlock: 0-2000 (1000) @ 100\nHard Errors: 0 (Max 0)\nSoft Errors: 0 (Max 0)\n");
    // Sequential from 0, then random, then butterfly from 0 with its high half at the end.
    // The butterfly's tail: what is left of its count, after its low half.
    ASSERT_EQ(disk.accesses.size(), 31u);
    EXPECT_EQ(disk.accesses.back(), (Access{0, 500, 50}));
    EXPECT_EQ(disk.accesses[9], (Access{0, 900, 100}));
    EXPECT_EQ(disk.accesses[20], (Access{0, 0, 100}));
    EXPECT_EQ(disk.accesses[21], (Access{0, 1950, 50}));

    // The same test runs a second time: a drive that is not ready must be refused before the first
    // access, and the cleared record shows it.
    disk.ready = false;
    disk.accesses.clear();
    EXPECT_EQ(thrownCaption([&] { test.DoRun(command); }), "Media not present in drive");
    EXPECT_TRUE(disk.accesses.empty());
}

// An optical drive without a disc asks once; OK with a disc inserted runs, Cancel fails.
TEST(AccessTest, AnOpticalDriveAsksForADisc) {
    // 0 answers the question with OK and 1 with Cancel.
    for (int pressed : {0, 1}) {
        SCOPED_TRACE(pressed);
        FixtureDisk drive("", 300000, 2048, "cdrom");
        drive.ready = false;
        ClockedTest test("SeqReadTest", &drive, "SEQUENTIAL", "READ", "", "", 2);
        operatorfixture::Operator op;
        op.answers = {pressed};
        // The drive becomes ready under both answers, so the failure after Cancel comes from the
        // answer and not from a drive still empty.
        op.onQuestion = [&] { drive.ready = true; };
        XmlObject command("<runTest blockCount='256' SkipFactor='0'/>");
        test.Prepare(command);
        if (pressed == 0) {
            EXPECT_TRUE(test.DoRun(command));
            // An optical drive is read 128 blocks at a time, so 256 blocks take two accesses.
            EXPECT_EQ(drive.accesses.size(), 2u);
        } else {
            EXPECT_EQ(thrownCaption([&] { test.DoRun(command); }), "Media not present in drive");
            EXPECT_TRUE(drive.accesses.empty());
        }
        ASSERT_EQ(op.questions.size(), 1u);
        EXPECT_EQ(op.questions[0].substr(0, 34), "Insert non-blank media in the driv");
    }
    {
        // Canceled at the question, whose empty answer reads as OK: the run ends unjudged, not failed for
        // the disc nobody inserted.
        SCOPED_TRACE("canceled");
        FixtureDisk drive("", 300000, 2048, "cdrom");
        drive.ready = false;
        ClockedTest test("SeqReadTest", &drive, "SEQUENTIAL", "READ", "", "", 2);
        operatorfixture::Operator op;
        // The drive stays not ready and no answer is scripted, so nothing but the cancel can keep
        // this run from failing.
        op.onQuestion = [&] { test.Cancel(); };
        XmlObject command("<runTest blockCount='256' SkipFactor='0'/>");
        test.Prepare(command);
        // Starts as true so that the check below proves DoRun returned false, which a call that
        // threw would not have done.
        bool passed = true;
        EXPECT_EQ(thrownCaption([&] { passed = test.DoRun(command); }), "nothing thrown");
        EXPECT_FALSE(passed);
        EXPECT_EQ(op.questions.size(), 1u);
        EXPECT_TRUE(drive.accesses.empty());
    }
}

TEST(AccessTestEngine, BlockSizesFromTheDevice) {
    struct Case {
        uint32_t blockSize;
        // At 250 blocks per access, a block size of 2^30 asks for 250 gigabytes, which must come
        // out as the engine's own error. The unusual but valid 520 needs 130000 bytes.
        const char* caption;
    } cases[] = {{0, "Invalid parameter list"}, {1u << 30, "Out Of Memory"}, {520, "nothing thrown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        FixtureDisk disk("", 1000, c.blockSize);
        // The two sizes to be refused get an empty image, since no access may reach it; an image
        // of the huge size could not be allocated.
        disk.image.assign(c.blockSize == 520 ? 1000 * 520 : 0, 0x5A);
        ClockedTest test("t", &disk, "SEQUENTIAL", "RWRC", "", "", 0);
        EXPECT_EQ(thrownCaption([&] { runPlanned(test, disk, {"", "SEQUENTIAL", 1000, 0, 1000, 1000, 250, 0, 0, {}}); }),
                  c.caption);
        if (c.blockSize == 520) {
            EXPECT_EQ(test.BufferSize, 250u * 520);
            EXPECT_EQ(disk.image, std::vector<uint8_t>(1000 * 520, 0x5A));
        } else {
            // The refusal comes before the first access, so the device is not touched with a bad
            // size.
            EXPECT_TRUE(disk.accesses.empty());
        }
    }
}

TEST(AccessTest, SaveWriteReadCompareRestoreThroughTheSeamLeavesTheDiskAsItWas) {
    storageiotest::IoFixture fixture;
    auto readAll = [] {
        std::vector<uint8_t> blocks(64 * 512);
        storageio::osBlockAccess(storageiotest::diskPath, 0, 0, 64, blocks.data(), 512);
        return blocks;
    };
    std::vector<uint8_t> before = readAll();
    // Makes sure the fixture serves real content: with a disk that reads as blanks, the
    // comparisons below would show little.
    ASSERT_EQ(before[3 * 512], 4);
    for (const char* order : {"SEQUENTIAL", "RANDOM", "BUTTERFLY"}) {
        SCOPED_TRACE(order);
        FixtureDisk disk(storageiotest::diskPath, 64, 512);
        ClockedTest test("t", &disk, order, "RWRC", "", "", 0);
        // 64 blocks at 6 per access do not divide evenly, so the sequential order also restores a
        // short tail of 4 blocks.
        runPlanned(test, disk, {"", order, 64, 0, 64, 64, 6, 0, 0, {}});
        EXPECT_EQ(test.HardErrors, 0u);
        EXPECT_EQ(readAll(), before);
    }
    std::ifstream blob(fixture.blobs.file("disk.img"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(blob)), {});
    // The blob holds the first 8 of the 64 blocks. Comparing whole strings checks its length too,
    // so writes to the blocks past its end must not have made it longer.
    EXPECT_EQ(bytes, std::string(before.begin(), before.begin() + 8 * 512));
}

namespace {

// A save-write-read-compare-restore pass over blocks 0 to 15 whose host is killed as the pattern goes
// over blocks 8 to 15: the pattern lies there, their data kept in the write directory.
void killAtPatternWrite(blockdevicetest::FixtureDrive& drive) {
    int writesAt8 = 0;
    // The hook runs after the write has reached the image, so the throw leaves the pattern on the
    // disk. Only the first write at block 8 throws; a second one would be the restore. The step
    // over blocks 0 to 7 has finished by then and left its data in place.
    drive.afterAccess = [&](const Access& access, uint8_t*) {
        if (access.mode == 1 && access.block == 8 && ++writesAt8 == 1) throw std::runtime_error("host killed");
    };
    ClockedTest killed("t", &drive, "SEQUENTIAL", "RWRC", "", "", 0);
    // A std::runtime_error, not the ZunError of a failed transfer: it has to come out of the
    // engine with the pattern still in place, as the callers check.
    EXPECT_THROW(runPlanned(killed, drive, {"", "SEQUENTIAL", 64, 0, 16, 16, 8, 0, 0, {}}), std::runtime_error);
    // The hook refers to the local counter, so it must not outlive this function.
    drive.afterAccess = nullptr;
}

}  // namespace

// A host killed while a step's pattern lies on the disk leaves the step's data in the write directory:
// the next save-write-read-compare-restore run on the disk puts it back before its own first step, unless
// the blocks were written since; either way the kept data goes.
TEST(AccessTest, ARunPutsBackTheBlocksAKilledRunLeftItsPatternOver) {
    for (bool writtenSince : {false, true}) {
        SCOPED_TRACE(writtenSince);
        storageiotest::IoFixture fixture;
        std::vector<uint8_t> original(64 * 512);
        for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + i / 512);
        blockdevicetest::FixtureDrive drive("FixtureDrive", storageiotest::diskPath, 64, 512, "disk");
        drive.image = original;
        auto keptFiles = [&] {
            size_t n = 0;
            // Counts the files whose names begin with this prefix: rfind from position 0 can only
            // match at the start.
            for (const platform::DirectoryEntry& entry : platform::listDirectory(fixture.write.path))
                n += entry.name.rfind("diskbench.rwrc.", 0) == 0;
            return n;
        };
        killAtPatternWrite(drive);
        // The precondition of the case: without a pattern left on the disk, the run below would
        // have nothing to put back and would pass for the wrong reason.
        ASSERT_NE(drive.image, original);
        EXPECT_EQ(keptFiles(), 1u);
        std::vector<uint8_t> expected = original;
        if (writtenSince) {
            // Other data over blocks 8 to 15 stands for a later write by someone else. The kept
            // data is then out of date, and putting it back would destroy the newer blocks.
            std::fill(drive.image.begin() + 8 * 512, drive.image.begin() + 16 * 512, 0xEE);
            std::fill(expected.begin() + 8 * 512, expected.begin() + 16 * 512, 0xEE);
        }
        ClockedTest next("t", &drive, "SEQUENTIAL", "RWRC", "", "", 0);
        // The range 32 to 39 lies away from blocks 8 to 15, so a change there comes from the
        // recovery and not from this run's own step.
        runPlanned(next, drive, {"", "SEQUENTIAL", 64, 32, 40, 8, 8, 0, 0, {}});
        EXPECT_EQ(next.HardErrors, 0u);
        EXPECT_EQ(drive.image, expected);
        EXPECT_EQ(keptFiles(), 0u);
    }
}

// Kept blocks that cannot be put back. A step whose pattern write failed keeps its blocks, which its
// restore could not write either; once those blocks no longer read either, a run over another range of
// the disk still runs and passes, and the file goes. A killed run's pattern found on its blocks whose
// kept data does not write back is another matter: that data lives only in the kept file, so the run
// fails naming the write and the file stays for a later run, which puts the data back.
TEST(AccessTest, KeptBlocksThatCannotBePutBack) {
    for (bool patternWritten : {false, true}) {
        SCOPED_TRACE(patternWritten);
        storageiotest::IoFixture fixture;
        std::vector<uint8_t> original(64 * 512);
        for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 3 + i / 512);
        blockdevicetest::FixtureDrive drive("FixtureDrive", storageiotest::diskPath, 64, 512, "disk");
        drive.image = original;
        // Taken before the run, so the file can be looked for by name; an empty name would mean
        // this disk keeps no step data at all.
        const std::string kept = accessengine::keptStepFile(&drive);
        ASSERT_FALSE(kept.empty());
        // Reads at block 8 still work, so the step gets its save and then fails on the pattern
        // write, and again on the restore.
        auto writeAt8Fails = [](const Access& access, size_t) { return access.mode == 1 && access.block == 8; };
        if (patternWritten) {
            killAtPatternWrite(drive);
        } else {
            drive.failWhen = writeAt8Fails;
            ClockedTest failed("t", &drive, "SEQUENTIAL", "RWRC", "", "", 0);
            EXPECT_EQ(thrownCaption([&] { runPlanned(failed, drive, {"", "SEQUENTIAL", 64, 0, 16, 16, 8, 0, 0, {}}); }),
                      "Medium error");
        }
        ASSERT_TRUE(platform::fileExists(kept));
        // With the pattern on the disk only writes fail, so the next run can read the blocks,
        // recognise the pattern and fail on putting the data back. In the other case reads fail
        // too, and the run cannot tell what the blocks hold.
        if (patternWritten)
            drive.failWhen = writeAt8Fails;
        else
            drive.failWhen = [](const Access& access, size_t) { return access.block == 8; };
        ClockedTest elsewhere("t", &drive, "SEQUENTIAL", "RWRC", "", "", 0);
        EXPECT_EQ(thrownCaption([&] { runPlanned(elsewhere, drive, {"", "SEQUENTIAL", 64, 32, 40, 8, 8, 0, 0, {}}); }),
                  patternWritten ? "Medium error" : "nothing thrown");
        EXPECT_EQ(platform::fileExists(kept), patternWritten);
        if (patternWritten) {
            // The drive works again: the file kept by the failed run still has what is needed, and
            // this run uses it and then drops it.
            drive.failWhen = nullptr;
            ClockedTest next("t", &drive, "SEQUENTIAL", "RWRC", "", "", 0);
            runPlanned(next, drive, {"", "SEQUENTIAL", 64, 32, 40, 8, 8, 0, 0, {}});
            EXPECT_EQ(next.HardErrors, 0u);
            EXPECT_FALSE(platform::fileExists(kept));
        } else {
            EXPECT_EQ(elsewhere.HardErrors, 0u);
        }
        // Holds in both cases for different reasons: the pattern was undone by the last run, or it
        // was never written because the failing write left the image alone.
        EXPECT_EQ(drive.image, original);
    }
}

// Two disks whose addresses read alike once their separators are dropped (port 1, target 100 and port
// 101, target 0) keep their killed steps apart: a run on the second neither takes nor drops what a
// killed run on the first left, and the first's next run still puts its blocks back.
TEST(AccessTest, AKilledRunsBlocksAreKeptApartFromAnotherDisks) {
    storageiotest::IoFixture fixture;
    storageiotest::addAlikeAddressedDisk(fixture);
    std::vector<uint8_t> original(64 * 512);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + i / 512);
    blockdevicetest::FixtureDrive first("FixtureDrive", storageiotest::diskPath, 64, 512, "disk");
    blockdevicetest::FixtureDrive neighbour("FixtureDrive", storageiotest::alikeDiskPath, 64, 512, "disk");
    first.image = original;
    // A fill unlike the first disk's data, so that blocks put back on the wrong disk would show.
    neighbour.image.assign(64 * 512, 0x3C);
    killAtPatternWrite(first);
    ASSERT_NE(first.image, original);
    ClockedTest beside("t", &neighbour, "SEQUENTIAL", "RWRC", "", "", 0);
    // Covers the whole neighbour, including the same block numbers 8 to 15 that the first disk's
    // kept step names.
    runPlanned(beside, neighbour, {"", "SEQUENTIAL", 64, 0, 64, 64, 8, 0, 0, {}});
    EXPECT_EQ(beside.HardErrors, 0u);
    EXPECT_EQ(neighbour.image, std::vector<uint8_t>(64 * 512, 0x3C));
    ClockedTest next("t", &first, "SEQUENTIAL", "RWRC", "", "", 0);
    runPlanned(next, first, {"", "SEQUENTIAL", 64, 32, 40, 8, 8, 0, 0, {}});
    EXPECT_EQ(first.image, original);
    // A step a host killed under the name without separators is put back as well.
    killAtPatternWrite(first);
    const std::string former = accessengine::formerKeptStepFile(&first);
    // The ending that both addresses share without separators; it confirms that the former name is
    // the ambiguous one this part is about.
    ASSERT_EQ(former.substr(former.size() - 7), ".101000");
    // Moves the kept step to its former name, so the next run can find it there and nowhere else.
    std::filesystem::rename(accessengine::keptStepFile(&first), former);
    ClockedTest afterwards("t", &first, "SEQUENTIAL", "RWRC", "", "", 0);
    runPlanned(afterwards, first, {"", "SEQUENTIAL", 64, 32, 40, 8, 8, 0, 0, {}});
    EXPECT_EQ(first.image, original);
    EXPECT_FALSE(platform::fileExists(former));
}

namespace {

// READ(10)s and WRITE(10)s as the blocks they name: {mode, LBA, count}.
std::vector<Access> blockCommands(const std::vector<platform::HostScsiCommand>& sent) {
    std::vector<Access> out;
    for (const platform::HostScsiCommand& command : sent) {
        // 0x28 is READ(10) and 0x2A is WRITE(10), both ten bytes long. Other commands a run sends,
        // such as status or capacity queries, are left out of the list.
        if (command.cdb.size() != 10 || (command.cdb[0] != 0x28 && command.cdb[0] != 0x2A)) continue;
        // The address is big-endian in bytes 2 to 5 and the count in bytes 7 and 8: 00 00 00 FA
        // and 00 FA read as 250 blocks from block 250. The top bytes are widened before the shift,
        // as a byte of 0x80 or more shifted by 24 would not fit a signed int.
        uint64_t lba = uint64_t{command.cdb[2]} << 24 | uint64_t{command.cdb[3]} << 16 | command.cdb[4] << 8 | command.cdb[5];
        out.push_back({command.cdb[0] == 0x2A ? 1 : 0, lba, static_cast<uint16_t>(command.cdb[7] << 8 | command.cdb[8])});
    }
    return out;
}

// A host's disk (the free 300 GB SAS disk as this host's unit): a read test runs over it, every block
// read reaching the device; a Save-Write-Read-Compare-Restore run is refused before its first command,
// since a host's disk always counts as in use, so nothing is written to the disk.
TEST(AccessTestHost, ReadsRunAndTheFirstWriteIsRefusedUnsent) {
    hostdisktest::HostSasPort port;
    auto disk = port.disk(1);
    // 585937500 blocks of 512 bytes are the 300 GB of the disk.
    ASSERT_EQ(disk->QueryBlockCount(), 585937500u);
    {
        ClockedTest test("SeqReadTest", disk.get(), "SEQUENTIAL", "READ", "Sequential Read Test", "", 0);
        XmlObject command("<runTest blockCount='1000' BlocksPerAccess='250' SkipFactor='0'/>");
        test.Prepare(command);
        // Drops the commands sent while the disk was opened and its size queried, so the list
        // holds the run's own.
        port.host.clearSent();
        EXPECT_TRUE(test.DoRun(command));
        EXPECT_NE(test.Output().find("Hard Errors: 0 (Max 0)\n"), std::string::npos) << test.Output();
        EXPECT_EQ(blockCommands(port.host.sent()), reads({{0, 250}, {250, 250}, {500, 250}, {750, 250}}));
    }
    {
        ClockedTest test("SeqRwrcTest", disk.get(), "SEQUENTIAL", "RWRC", "", "", 0);
        XmlObject command("<runTest blockCount='1000' BlocksPerAccess='250' SkipFactor='0'/>");
        test.Prepare(command);
        port.host.clearSent();
        EXPECT_EQ(thrownCaption([&] { test.DoRun(command); }), "Device in use");
        // Empty for reads as well as writes: the run is refused before the read that would save
        // its first step.
        EXPECT_EQ(blockCommands(port.host.sent()), std::vector<Access>{});
        // Looks beyond READ(10) and WRITE(10): whatever else was sent may bring data in or carry
        // none, but not send data to the device.
        for (const platform::HostScsiCommand& command : port.host.sent()) EXPECT_TRUE(command.dataIn || command.dataLength == 0);
    }
}

}  // namespace
