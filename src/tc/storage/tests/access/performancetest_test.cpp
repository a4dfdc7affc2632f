/*
 * Runs the performance test against fixture drives that record each access, so the number, place
 * and order of the reads can be checked without a real disk. The run helper wraps a case's
 * attributes in a command and flattens the result into an Outcome. TimedPerformanceTest swaps the
 * clock for one driven by the recorded reads, which makes the measured average a number the case
 * chooses. Refusals are checked together with an empty access list, because a bad range has to be
 * turned down before the drive is touched.
 */
#include "tc/storage/tests/access/performancetest.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

using blockdevicetest::Access;
using blockdevicetest::FixtureDrive;

namespace {

// The caption and text are those of the error node and stay empty without one. The operation is
// the caption with the average, which DoRun sets only once its reads are done.
struct Outcome {
    std::string state, caption, text, operation;
};

// A test whose clock moves `perRead` milliseconds between the first and the last look at it.
class TimedPerformanceTest : public PerformanceTest {
public:
    explicit TimedPerformanceTest(Device* device) : PerformanceTest("PerformanceTest", device, "", "") {}
    // DoRun looks at the clock once before its reads and once after them. With 50 reads at 7 ms
    // the looks give 1000 and 1350, and 350 / 50 is an average of 7.
    std::uint64_t TickCount() override { return ticks + perRead * reads(); }
    // Without a drive the clock stands still, so the average is 0 and passes any limit; tests that
    // don't care about time leave it so.
    std::uint64_t reads() const { return drive ? drive->accesses.size() - counted : 0; }
    std::uint64_t ticks = 1000;
    std::uint64_t perRead = 0;
    FixtureDrive* drive = nullptr;
    // Accesses to leave out of the count. It must not exceed the number recorded, or the unsigned
    // difference wraps.
    std::size_t counted = 0;
};

// The attributes are pasted into the command as they are, so each value must bring its own quotes.
// One left out is absent from the command, which DoRun can treat differently from an empty one.
Outcome run(Test& test, const std::string& attributes) {
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    XmlObject result(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "",
            error ? error->getText() : "", result.getAttribute("OperationCaption")};
}

// The catalog's default values written out, since an attribute missing from the command is not
// replaced by its default. They give 2% of 100000 blocks, or 2000 reads.
const char* const defaults = "StartBlock='0' EndBlock='100000' percent='2' esttickcount='100'";

// Keeps the order of the reads, so comparing two results compares the random sequences and not
// just the sets of blocks.
std::vector<std::uint64_t> blocksOf(const FixtureDrive& drive) {
    std::vector<std::uint64_t> blocks;
    for (const Access& a : drive.accesses) blocks.push_back(a.block);
    return blocks;
}

}  // namespace

// How many single-block reads a run makes and where, from the run's attributes.
TEST(PerformanceTest, ReadsFromTheRangeAndThePercentage) {
    struct Case {
        const char* what;
        std::string attributes;
        std::uint64_t diskBlocks;
        // The percentage of end minus start, rounded down. On a disk of 1000 blocks a chosen end
        // is 999, so 2% is 19.98 and makes 19 reads, and 10% is 99.9 and makes 99.
        std::size_t reads;
        std::uint64_t low, high;  // the blocks read lie in [low, high)
    } cases[] = {
        {"catalog defaults", defaults, 1000000, 2000, 0, 100000},
        {"a range inside the disk", "StartBlock='500' EndBlock='600' percent='10' esttickcount='5'", 1000000, 10, 500,
         600},
        {"percent 100", "StartBlock='10' EndBlock='20' percent='100' esttickcount='5'", 1000000, 10, 10, 20},
        {"EndBlock 0 is the disk's last block", "StartBlock='0' EndBlock='0' percent='2' esttickcount='5'", 1000, 19, 0,
         999},
        {"no EndBlock either", "percent='10' esttickcount='5'", 1000, 99, 0, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDrive drive("IdeDisk", "", c.diskBlocks, 512, "Hard Drive");
        // The test's drive pointer stays null, so the average is 0 and only the range and the
        // percentage matter here.
        TimedPerformanceTest test(&drive);
        Outcome outcome = run(test, c.attributes);
        EXPECT_EQ(outcome.state, "passed") << outcome.caption << " " << outcome.text;
        ASSERT_EQ(drive.accesses.size(), c.reads);
        for (const Access& a : drive.accesses) {
            // Mode 0 is a read; a performance run must not write to the disk.
            EXPECT_EQ(a.mode, 0);
            EXPECT_EQ(a.count, 1);
            EXPECT_GE(a.block, c.low);
            EXPECT_LT(a.block, c.high);
        }
    }
}

// Ranges that would divide by zero or read for ever, and a device without blocks: a clear error before
// any read.
TEST(PerformanceTest, RangesWithoutAnAverageFailBeforeAnyRead) {
    // The refusals come from two stages. A percent of 0 or "x5" is turned down before DoRun, whose
    // own wording differs and which would read "x5" as 2. A missing percent gets as far as DoRun,
    // counts as 0 there and makes no access, as does 2% of 49 blocks, which is 0.98 and rounds
    // down to 0.
    struct Case {
        const char* what;
        const char* attributes;
        const char* caption;
        // A part of the error text that must appear in it, not the whole text.
        const char* text;
    } cases[] = {
        {"percent 0", "StartBlock='0' EndBlock='100' percent='0' esttickcount='5'", "Parameter outside acceptable range",
         "Parameter percent: You entered 0"},
        {"a percentage that starts with a letter", "StartBlock='0' EndBlock='100000' percent='x5' esttickcount=''",
         "Parameter outside acceptable range", "Parameter percent: You entered x5"},
        {"no percent", "StartBlock='0' EndBlock='100' esttickcount='5'", "Parameter outside acceptable range",
         "makes no access"},
        {"a range too small for the percentage", "StartBlock='0' EndBlock='49' percent='2'",
         "Parameter outside acceptable range", "percent 2 of 49 blocks"},
        {"end equal to the start", "StartBlock='100' EndBlock='100' percent='2'", "Parameter outside acceptable range",
         "EndBlock 100 is not above StartBlock 100"},
        {"end below the start", "StartBlock='100' EndBlock='10' percent='2'", "Parameter outside acceptable range",
         "EndBlock 10 is not above StartBlock 100"},
        {"a negative start", "StartBlock='-5' EndBlock='100' percent='2'", "Parameter outside acceptable range",
         "Parameter StartBlock: You entered -5, please enter a value between 0 and 99"},
        {"the catalog's lowest start, with end 0", "StartBlock='-2147483648' EndBlock='0' percent='2'",
         "Parameter outside acceptable range",
         "Parameter StartBlock: You entered -2147483648, please enter a value between 0 and 998"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDrive drive("IdeDisk", "", 1000, 512, "Hard Drive");
        TimedPerformanceTest test(&drive);
        Outcome outcome = run(test, c.attributes);
        EXPECT_EQ(outcome.state, "failed");
        EXPECT_EQ(outcome.caption, c.caption);
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
        EXPECT_TRUE(drive.accesses.empty());
    }
    // The capacity is needed only because an end of 0 asks the test to choose one; with no blocks
    // there is no last block to choose.
    blockdevicetest::FixtureDrive capacityless("IdeDisk", "", 0, 512, "Hard Drive");
    TimedPerformanceTest test(&capacityless);
    EXPECT_EQ(run(test, "EndBlock='0' percent='2'").caption, "Could not get the capacity of the drive");
    // An IDE device without the block side.
    IdeDevice bare("ideDevice", false);
    // The attributes are valid ones, so only the missing block interface can end this run.
    TimedPerformanceTest blockless(&bare);
    EXPECT_EQ(run(blockless, defaults).caption, "Device does not support block access");
}

// A range past the disk's last block is refused before any read, naming the value to change: read there,
// it would fail a good disk. What each refusal asks for, its parameter at the range's upper bound, is
// taken in turn until the run passes.
TEST(PerformanceTest, ARangePastTheDiskIsRefusedNamingWhatToChange) {
    struct Case {
        const char* what;
        // Parameters left out of the map are left out of the command too, which is how the case
        // without an EndBlock reaches the end the test chooses.
        std::map<std::string, std::string> attributes;
        // Two entries mean two rounds: with 1200 to 1500 on 1000 blocks the start is refused
        // first, and only when it has become 999 is the end refused, with 1000 as the one value
        // left. The end 18446744073709551617 is 2^64 + 1, which strtoull caps at 2^64 - 1; it is
        // still refused, and the text shows it as entered.
        std::vector<std::string> refusals;  // in turn, each answered with its upper bound
        std::uint64_t low, high;            // the blocks the passing run read lie in [low, high)
        std::uint64_t diskBlocks = 1000;
    } cases[] = {
        {"an end past the disk", {{"StartBlock", "990"}, {"EndBlock", "1500"}},
         {"Parameter EndBlock: You entered 1500, please enter a value between 991 and 1000"}, 990, 1000},
        {"a start past the disk, with end 0", {{"StartBlock", "5000"}, {"EndBlock", "0"}},
         {"Parameter StartBlock: You entered 5000, please enter a value between 0 and 998"}, 998, 999},
        {"a start at the end the test chose", {{"StartBlock", "999"}},
         {"Parameter StartBlock: You entered 999, please enter a value between 0 and 998"}, 998, 999},
        {"a start past the disk, with an end inside it", {{"StartBlock", "5000"}, {"EndBlock", "100"}},
         {"Parameter StartBlock: You entered 5000, please enter a value between 0 and 99"}, 99, 100},
        {"both past the disk", {{"StartBlock", "1200"}, {"EndBlock", "1500"}},
         {"Parameter StartBlock: You entered 1200, please enter a value between 0 and 999",
          "Parameter EndBlock: You entered 1500, please enter a value between 1000 and 1000"},
         999, 1000},
        {"a negative start, with an end past the disk", {{"StartBlock", "-5"}, {"EndBlock", "1500"}},
         {"Parameter StartBlock: You entered -5, please enter a value between 0 and 999",
          "Parameter EndBlock: You entered 1500, please enter a value between 1000 and 1000"},
         999, 1000},
        // A disk past 2^31 blocks: its block numbers are no 32-bit ints, and its end is what a refusal names.
        {"blocks past 32 bits", {{"StartBlock", "3000000000"}, {"EndBlock", "3000001000"}}, {}, 3000000000, 3000001000,
         6000000000},
        {"an end past such a disk", {{"StartBlock", "5999999000"}, {"EndBlock", "18446744073709551617"}},
         {"Parameter EndBlock: You entered 18446744073709551617, please enter a value between 5999999001 and 6000000000"},
         5999999000, 6000000000, 6000000000},
        {"a start past such a disk", {{"StartBlock", "7000000000"}, {"EndBlock", "0"}},
         {"Parameter StartBlock: You entered 7000000000, please enter a value between 0 and 5999999998"}, 5999999998,
         5999999999, 6000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDrive drive("IdeDisk", "", c.diskBlocks, 512, "Hard Drive");
        TimedPerformanceTest test(&drive);
        std::map<std::string, std::string> values = c.attributes;
        const auto attributes = [&values] {
            // With 100 percent even a range of one block makes one read, as in the case that ends
            // up with start 998 and end 999.
            std::string text = "percent='100' esttickcount='5'";
            // The values are captured by reference, so each call writes the command with the
            // corrections made so far.
            for (const auto& [name, value] : values) text += " " + name + "='" + value + "'";
            return text;
        };
        // One test object and one drive serve all the rounds of a case, so a read made during any
        // refused run would still be on the list at the next check.
        for (const std::string& refusal : c.refusals) {
            Outcome outcome = run(test, attributes());
            EXPECT_EQ(outcome.state, "failed");
            EXPECT_EQ(outcome.caption, "Parameter outside acceptable range");
            EXPECT_NE(outcome.text.find(refusal), std::string::npos) << outcome.text;
            EXPECT_TRUE(drive.accesses.empty());
            const std::size_t from = std::string("Parameter ").size();
            // Applies the advice in the expected text: the name stands between "Parameter " and
            // the colon, the new value after the last space. "Parameter EndBlock: ... between 991
            // and 1000" sets EndBlock to 1000. Each expected refusal must therefore end with its
            // upper bound.
            values[refusal.substr(from, refusal.find(':') - from)] = refusal.substr(refusal.rfind(' ') + 1);
        }
        Outcome outcome = run(test, attributes());
        EXPECT_EQ(outcome.state, "passed") << outcome.caption << ": " << outcome.text;
        // Without a read the loop below would check nothing and pass.
        ASSERT_FALSE(drive.accesses.empty());
        for (const Access& a : drive.accesses) {
            EXPECT_GE(a.block, c.low);
            EXPECT_LT(a.block, c.high);
        }
    }
}

// The average against the limit: equal passes, one above fails naming both; a missing limit is 0, an
// empty one 100.
TEST(PerformanceTest, AverageAgainstTheLimit) {
    // Each case makes 50 reads, 5% of 1000 blocks, so the average comes out as exactly perRead. A
    // null limit is read as 0, which lets an average of 0 pass and fails 1; an empty limit is read
    // as 100, which lets 100 pass and fails 101.
    struct Case {
        std::uint64_t perRead;
        const char* limit;  // the esttickcount attribute, or null for none
        const char* caption;
        const char* detail;
        // Null where the caption is not checked. The case of 8 against 7 expects one although it
        // fails, because DoRun sets the average's caption before it compares.
        const char* operation;
    } cases[] = {
        {7, "7", "", "", "Average access time is (ms) 7"},
        {8, "7", "Performance measurement is above the limit", "Measured Average=8, Upper Limit=7",
         "Average access time is (ms) 8"},
        {0, nullptr, "", "", "Average access time is (ms) 0"},
        {1, nullptr, "Performance measurement is above the limit", "Measured Average=1, Upper Limit=0", nullptr},
        {100, "", "", "", nullptr},
        {101, "", "Performance measurement is above the limit", "Measured Average=101, Upper Limit=100", nullptr},
        // A limit that is no number is refused before the run, never read as an empty one.
        {101, "abc", "Parameter outside acceptable range", "Parameter esttickcount: You entered abc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.perRead) + " / " + (c.limit ? c.limit : "none"));
        FixtureDrive drive("IdeDisk", "", 10000, 512, "Hard Drive");
        TimedPerformanceTest test(&drive);
        // Ties the clock to this drive's reads; without it every average would be 0.
        test.drive = &drive;
        test.perRead = c.perRead;
        std::string attributes = "StartBlock='0' EndBlock='1000' percent='5'";
        // Null and empty must stay apart here: null adds no attribute, while "" adds one without a
        // value.
        if (c.limit) attributes += std::string(" esttickcount='") + c.limit + "'";
        Outcome outcome = run(test, attributes);
        // An empty caption stands for a passing run.
        EXPECT_EQ(outcome.state, *c.caption ? "failed" : "passed");
        EXPECT_EQ(outcome.caption, c.caption);
        // An empty detail is found in any text, so it checks nothing in the passing cases.
        EXPECT_NE(outcome.text.find(c.detail), std::string::npos) << outcome.text;
        if (c.operation) {
            EXPECT_EQ(outcome.operation, c.operation);
        }
    }
}

// One object's runs continue its sequence; two new objects (and a copy) start the same one.
TEST(PerformanceTest, SequencesOfRunsAndOfNewObjects) {
    FixtureDrive drive("IdeDisk", "", 1000000, 512, "Hard Drive");
    TimedPerformanceTest first(&drive);
    ASSERT_EQ(run(first, defaults).state, "passed");
    const std::vector<std::uint64_t> firstRun = blocksOf(drive);
    // Cleared between runs, so that each list holds the blocks of one run only.
    drive.accesses.clear();
    ASSERT_EQ(run(first, defaults).state, "passed");
    const std::vector<std::uint64_t> secondRun = blocksOf(drive);
    EXPECT_NE(firstRun, secondRun);
    drive.accesses.clear();
    TimedPerformanceTest fresh(&drive);
    ASSERT_EQ(run(fresh, defaults).state, "passed");
    // The generator belongs to the test object and starts from a fixed seed, so a new object
    // repeats the first run even on a drive already used.
    EXPECT_EQ(blocksOf(drive), firstRun);
    drive.accesses.clear();
    // Cloned after two runs, the copy must still begin at the seed: the copy constructor passes on
    // the base part only and leaves the generator to its initial value.
    std::unique_ptr<Persistent> copy(first.Clone());
    // The clone is a plain PerformanceTest, as TimedPerformanceTest does not override Clone. It
    // therefore measures with the platform's clock, against the default limit of 100 ms.
    ASSERT_EQ(run(*dynamic_cast<PerformanceTest*>(copy.get()), defaults).state, "passed");
    EXPECT_EQ(blocksOf(drive), firstRun);
}

// A failing read fails the run with the read's own error; a cancel ends it without a verdict.
TEST(PerformanceTest, AFailingReadFailsAndACancelEnds) {
    FixtureDrive drive("IdeDisk", "", 1000000, 512, "Hard Drive");
    // Accesses are counted from 1, and the failing one is recorded as well.
    drive.failWhen = [](const Access&, std::size_t n) { return n == 5; };
    TimedPerformanceTest test(&drive);
    Outcome outcome = run(test, defaults);
    EXPECT_EQ(outcome.state, "failed");
    EXPECT_EQ(outcome.caption, "Medium error");
    // Five accesses and no sixth: the error leaves the read loop at once, and no later block is
    // tried.
    EXPECT_EQ(drive.accesses.size(), 5u);

    FixtureDrive canceled("IdeDisk", "", 1000000, 512, "Hard Drive");
    TimedPerformanceTest stopped(&canceled);
    // Cancels from within the third access. DoRun checks for a cancel after each read, so a fourth
    // must not follow.
    canceled.afterAccess = [&](const Access&, std::uint8_t*) {
        if (canceled.accesses.size() == 3) stopped.Cancel();
    };
    outcome = run(stopped, defaults);
    EXPECT_EQ(outcome.caption, "");
    // A canceled run returns before the average is worked out, so it reports no time.
    EXPECT_EQ(outcome.operation, "");
    EXPECT_EQ(canceled.accesses.size(), 3u);
    // DoRun returns true on a cancel, so this guards against that return value being taken for a
    // pass.
    EXPECT_NE(outcome.state, "passed");
}

TEST(PerformanceTest, CatalogEntry) {
    // The test is made from its class name. The leading colons are needed because inside a TEST
    // body plain Test means the GoogleTest base class.
    std::unique_ptr<::Test> test = storagetest::makeTestOfClass("PerformanceTest");
    ASSERT_NE(test, nullptr);
    test->ResetParameters();
    XmlObject entry(test->ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), "System Access Performance Test");
    EXPECT_EQ(entry.getAttribute("complete"), "1");
    EXPECT_TRUE(test->LocksDevice());
    struct Row {
        const char* name;
        // Null skips the checks of bounds and type, as for retries; an empty string demands that
        // the entry has no such bound.
        const char* min;
        const char* max;
        const char* defaultValue;
    } rows[] = {{"retries", nullptr, nullptr, "0"},
                {"StartBlock", "", "", "0"},
                {"EndBlock", "0", "", "100000"},
                {"percent", "1", "100", "2"},
                {"esttickcount", "", "", "100"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const XmlObject* parameter = entry.selectNode("parameter", std::string("@name='") + r.name + "'");
        // Stops here if the parameter is missing, since the checks below dereference it.
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getAttribute("defaultValue"), r.defaultValue);
        if (r.min) {
            EXPECT_EQ(parameter->getAttribute("min"), r.min);
            EXPECT_EQ(parameter->getAttribute("max"), r.max);
            EXPECT_EQ(parameter->getAttribute("type"), "int");
        }
    }
}
