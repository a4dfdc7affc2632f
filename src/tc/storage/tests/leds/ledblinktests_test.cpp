/*
 * Runs the LED blink tests on simulated drives with a scripted operator and checks that the
 * verdict follows from the answers. For SCSI, ReadPort keeps the commands sent to the disk, so a
 * question handler can work out the right answer from the reads seen so far. Tests that start a
 * run come in pairs: an enabled one passes the name of a DISABLED_ body to runOnFastClock, and
 * that body stops at once unless the time scale is below 1. The catalog test starts no run and
 * needs no pair.
 */
#include "tc/storage/tests/leds/ledblinktests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/os/clock.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using scsiporttest::Bytes;

// A SCSI disk whose commands go to the recorded port. The base is built before the disk and
// destroyed after it, so the driver handed to SetDriver outlives the disk that points to it.
struct ReadPort : scsiporttest::RecordedPort {
    storageiotest::IoFixture io;
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    ReadPort() {
        disk.SetDriver(&driver);
        // Commands other than READ CAPACITY leave the data buffer as it was: the blink test is
        // judged by the operator, not by what was read.
        fill = [](const Bytes& cdb, std::uint8_t* data, std::uint32_t length) {
            // READ CAPACITY: 1,000,000 blocks of 512 bytes.
            if (cdb[0] == 0x25 && data && length >= 8) {
                // The first four bytes are the address of the last block, not the count:
                // 0x000F423F is 999,999, hence 1,000,000 blocks. The last four are the block size,
                // 0x00000200 = 512.
                const std::uint8_t reply[8] = {0, 0x0F, 0x42, 0x3F, 0, 0, 2, 0};
                std::copy(reply, reply + 8, data);
            }
        };
    }
    // The start addresses of the READ(10) commands (opcode 0x28) in the order sent. Bytes 2 to 5
    // hold the address with the high byte first: 0, 0, 0x40, 0 gives 16384, the first read of a
    // second burst.
    std::vector<std::uint32_t> reads() const {
        std::vector<std::uint32_t> addresses;
        for (const auto& sent : sent())
            if (sent.cdb[0] == 0x28) addresses.push_back(static_cast<std::uint32_t>(sent.cdb[2] << 24 | sent.cdb[3] << 16 | sent.cdb[4] << 8 | sent.cdb[5]));
        return addresses;
    }
};

std::string stateOf(const std::string& resultText) { return XmlObject(resultText).getAttribute("currentState"); }


}  // namespace

TEST(ScsiHddLedBlinkTest, TheOperatorCountsTheBursts) { storagetest::runOnFastClock("LedBlinkChild.DISABLED_Scsi"); }

// The operator counts the bursts from the reads the disk saw: the right count passes, any other fails.
TEST(LedBlinkChild, DISABLED_Scsi) {
    ASSERT_LT(platform::timeScale(), 1.0);
    for (int offset : {0, 1, 6}) {
        SCOPED_TRACE(offset);
        ReadPort port;
        ScsiHddLedBlinkTest test("scsiledblinkTest", &port.disk);
        operatorfixture::Operator op;
        std::size_t bursts = 0;
        // The number of bursts is known only once they have run, so the answers are filled in when
        // the count question arrives. The first entry just holds the place of the question already
        // answered.
        op.onQuestion = [&] {
            if (op.questions.size() != 2) return;
            auto reads = port.reads();
            bursts = reads.size() / 256;
            // 256 reads of 64 blocks a burst, each burst continuing after the one before.
            ASSERT_EQ(reads.size() % 256, 0u);
            for (std::size_t i = 0; i < reads.size(); ++i) ASSERT_EQ(reads[i], i * 64);
            // One too many, or "No Blinks" (the last button).
            op.answers = {0, static_cast<int>(std::min<std::size_t>(bursts - 1 + offset, 6))};
        };
        XmlObject command("<runTest retries='0'/>");
        std::string state = stateOf(test.Run(command));
        ASSERT_EQ(op.questions.size(), 2u);
        EXPECT_EQ(op.questions[1], "How many times did the Hard Drive LED blink?");
        EXPECT_EQ(op.buttons[1].back(), "No Blinks");
        // The count the test keeps must agree with the one worked out independently from the
        // disk's reads.
        EXPECT_EQ(bursts, static_cast<std::size_t>(test.LastBlinkCount()));
        EXPECT_GE(bursts, 1u);
        EXPECT_LE(bursts, 6u);
        EXPECT_EQ(state, offset == 0 ? "passed" : "failed");
    }
}

TEST(ScsiHddLedBlinkTest, CancelAndSuperLed) { storagetest::runOnFastClock("LedBlinkChild.DISABLED_CancelAndSuperLed"); }

// Four cases: a cancel at each of the two questions, a cancel between bursts of a Super LED run,
// and Super LED runs that are answered.
TEST(LedBlinkChild, DISABLED_CancelAndSuperLed) {
    ASSERT_LT(platform::timeScale(), 1.0);
    {
        // Canceled at the first question: no burst is read.
        ReadPort port;
        ScsiHddLedBlinkTest test("scsiledblinkTest", &port.disk);
        operatorfixture::Operator op;
        op.onQuestion = [&] { test.Cancel(); };
        XmlObject command("<runTest retries='0'/>");
        EXPECT_EQ(stateOf(test.Run(command)), "canceled");
        EXPECT_TRUE(port.reads().empty());
    }
    {
        // Canceled at the count question: the run ends unjudged, whatever the answer says ("No Blinks"
        // here); judged, it failed the LED for a count nobody gave.
        ReadPort port;
        ScsiHddLedBlinkTest test("scsiledblinkTest", &port.disk);
        operatorfixture::Operator op;
        op.answers = {0, 6};
        op.onQuestion = [&] {
            if (op.questions.size() == 2) test.Cancel();
        };
        XmlObject command("<runTest retries='0'/>");
        XmlObject result(test.Run(command));
        EXPECT_EQ(result.getAttribute("currentState"), "canceled");
        EXPECT_EQ(result.selectNode("error"), nullptr);
        EXPECT_EQ(op.questions.size(), 2u);
        // The bursts were finished before the count was asked, so the cancel leaves the full
        // number of reads behind.
        EXPECT_EQ(port.reads().size(), 256u * static_cast<std::size_t>(test.LastBlinkCount()));
    }
    {
        // Super LED, canceled after the first burst while the selection is still open: the run ends
        // canceled instead of blinking until someone answers.
        ReadPort port;
        ScsiHddLedBlinkTest test("scsiledblinkTest", &port.disk);
        operatorfixture::Operator op;
        op.answers = {1};
        // Shared by the question handler, which waits for it, and the port's fill handler, which
        // sets it. This holds the selection open until the first burst is over.
        std::atomic<bool> released{false};
        op.onQuestion = [&] {
            // The deadline keeps the handler from waiting forever if the 256th read never comes.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // The capture takes a copy of the earlier handler before it is replaced, so READ CAPACITY
        // is still answered and the new handler does not call itself.
        port.fill = [&, inner = port.fill](const Bytes& cdb, std::uint8_t* data, std::uint32_t length) {
            inner(cdb, data, length);
            if (cdb[0] == 0x28 && port.reads().size() == 256) {
                // The cancel comes before the release, so the question cannot be answered while
                // the run is still uncanceled.
                test.Cancel();
                released = true;
            }
        };
        XmlObject command("<runTest retries='0' superLedTest='1'/>");
        EXPECT_EQ(stateOf(test.Run(command)), "canceled");
        // Exactly one burst: a single further read would mean the cancel was not noticed between
        // bursts.
        EXPECT_EQ(port.reads().size(), 256u);
    }
    // Super LED: the named kind decides; "Hard Drive" is the table's second entry.
    for (auto [answer, state] : {std::pair{1, "passed"}, {2, "failed"}}) {
        SCOPED_TRACE(answer);
        ReadPort port;
        ScsiHddLedBlinkTest test("scsiledblinkTest", &port.disk);
        operatorfixture::Operator op;
        op.answers = {answer};
        XmlObject command("<runTest retries='0' superLedTest='1'/>");
        EXPECT_EQ(stateOf(test.Run(command)), state);
        // A Super LED run asks only for the kind of device; there is no count question after it.
        ASSERT_EQ(op.questions.size(), 1u);
        EXPECT_EQ(op.questions[0], "Select the device that its LED is blinking");
    }
}

TEST(IdeHddLedBlinkTest, TheCountIsAskedEvenWhenReadsFail) { storagetest::runOnFastClock("LedBlinkChild.DISABLED_Ide"); }

TEST(LedBlinkChild, DISABLED_Ide) {
    ASSERT_LT(platform::timeScale(), 1.0);
    // A drive large enough for the reads, and one whose reads all lie past its end.
    for (std::uint64_t blocks : {250000ull, 1000ull}) {
        for (bool right : {true, false}) {
            SCOPED_TRACE(std::to_string(blocks) + (right ? " right" : " wrong"));
            storageiotest::IoFixture fixture;
            fixture.disk().blocks = blocks;
            fixture.install();
            blockdevicetest::FixtureDrive drive("IdeDisk", storageiotest::diskPath, blocks, 512, "Hard Drive");
            IdeHddLedBlinkTest test("ideledblinkTest", &drive, "Hard Drive LED Blink Test", "");
            operatorfixture::Operator op;
            op.onQuestion = [&] {
                // A count of 1 to 6 gives the right button an index of 0 to 5, so index 6 is wrong
                // whatever the count was.
                if (op.questions.size() == 2) op.answers = {0, right ? test.LastBlinkCount() - 1 : 6};
            };
            XmlObject command("<runTest retries='0'/>");
            EXPECT_EQ(stateOf(test.Run(command)), right ? "passed" : "failed");
            EXPECT_EQ(op.questions.size(), 2u);
        }
    }
}

TEST(IdeHddLedBlinkTest, CatalogOffersSuperLed) {
    blockdevicetest::FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    IdeHddLedBlinkTest test("ideledblinkTest", &drive, "Hard Drive LED Blink Test", "Checks device LED Activity indicator.");
    // The parameters are set up before the entry is written, since the superLedTest parameter is
    // looked up in it below.
    test.ResetParameters();
    XmlObject entry(test.ToXml());
    EXPECT_EQ(entry.getAttribute("interactive"), "1");
    EXPECT_EQ(entry.getAttribute("localOnly"), "1");
    const XmlObject* super = entry.selectNode("parameter", "@name='superLedTest'");
    ASSERT_NE(super, nullptr);
    EXPECT_EQ(super->getAttribute("type"), "bool");
    EXPECT_FALSE(test.LocksDevice());
}
