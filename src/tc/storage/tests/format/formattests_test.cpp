#include "tc/storage/tests/format/formattests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/os/clock.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using scsiporttest::Bytes;

// Fixed-format sense of key/ASC/ASCQ with a progress indication (SKSV set).
Bytes senseOf(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint16_t progress = 0) {
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    sense[15] = 0x80;
    sense[16] = static_cast<std::uint8_t>(progress >> 8);
    sense[17] = static_cast<std::uint8_t>(progress);
    return sense;
}

// A SCSI disk on a port that answers FORMAT UNIT with `formatStatus` and each TEST UNIT READY with the
// next scripted sense (CHECK CONDITION), GOOD once the script is used up.
struct ScriptedDisk : scsiporttest::RecordedPort {
    storageiotest::IoFixture io;
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    std::deque<Bytes> polls;
    std::uint8_t formatStatus = 0;
    Bytes formatSense;
    std::vector<std::uint32_t> percents;
    ScriptedDisk() {
        // The recorded port answers as port 9 of the machine, whose disk at 0:1:0 the system leaves free.
        platform::StorageTarget free;
        free.port = 9;
        free.target = 1;
        io.tree->targets.push_back(free);
        io.install();
        disk.SetDriver(&driver);
        fill = [this](const Bytes& cdb, std::uint8_t*, std::uint32_t) {
            status = 0;
            sense.clear();
            if (cdb[0] == 0x04) {
                status = formatStatus;
                sense = formatSense;
            } else if (cdb[0] == 0x00 && !polls.empty()) {
                status = 2;
                sense = polls.front();
                polls.pop_front();
            }
        };
    }
    std::vector<Bytes> formats() const {
        std::vector<Bytes> cdbs;
        for (const auto& sent : sent())
            if (sent.cdb[0] == 0x04) cdbs.push_back(sent.cdb);
        return cdbs;
    }
};

struct Outcome {
    std::string state, caption, text;
};

Outcome outcomeOf(const std::string& resultText, const Device& device) {
    XmlObject result(resultText);
    const XmlObject* error = result.selectNode("error");
    // The framework leads the text with the device's description.
    std::string text = error ? error->getText() : "";
    if (!device.GetDescription().empty()) text.erase(0, std::min(text.size(), device.GetDescription().size() + 2));
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "", text};
}


}  // namespace

// The format type picks the CDB; Cancel at the confirmation sends nothing.
TEST(ScsiFormatTest, FormatTypeAndConfirmation) {
    struct Case {
        const char* type;
        int answer;
        std::uint8_t byte1;  // 0: no FORMAT UNIT
        const char* state;
        const char* caption;
    } cases[] = {
        {nullptr, 0, 0x10, "passed", ""}, {"", 0, 0x10, "passed", ""},     {"KGL", 0, 0x10, "passed", ""},
        {"DGL", 0, 0x18, "passed", ""},   {"dgl", 0, 0x10, "passed", ""},  {"DGL", 1, 0, "failed", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(absent)") + " answer " + std::to_string(c.answer));
        ScriptedDisk port;
        ScsiFormatTest test(&port.disk);
        operatorfixture::Operator op;
        op.answers = {c.answer};
        XmlObject command("<runTest retries='0'/>");
        if (c.type) command.setAttribute("FormatType", c.type);
        Outcome outcome = outcomeOf(test.Run(command), *test.GetDevice());
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        ASSERT_EQ(op.buttons.size(), 1u);
        EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"OK", "Cancel"}));
        auto formats = port.formats();
        ASSERT_EQ(formats.size(), c.byte1 ? 1u : 0u);
        if (c.byte1) {
            EXPECT_EQ(formats[0][1], c.byte1);
            EXPECT_EQ(test.FormatType, c.type && *c.type ? c.type : "KGL");
            EXPECT_EQ(test.GetPercentComplete(), 100u);
        }
    }
}

// A run canceled at the confirmation gets an empty answer from its host, which reads as "OK": neither
// format test takes it for consent, and the run ends canceled with the disk untouched.
TEST(FormatTests, ARunCanceledAtTheConfirmationLeavesTheDiskAlone) {
    auto cancelAtTheQuestion = [](::Test& test) {
        operatorfixture::Operator op;
        op.type({""});
        op.onQuestion = [&] { test.Cancel(); };
        XmlObject command("<runTest retries='0'/>");
        EXPECT_EQ(outcomeOf(test.Run(command), *test.GetDevice()).state, "canceled");
        EXPECT_EQ(op.questions.size(), 1u);
    };
    {
        ScriptedDisk port;
        ScsiFormatTest test(&port.disk);
        cancelAtTheQuestion(test);
        EXPECT_TRUE(port.formats().empty());
    }
    storageiotest::IoFixture fixture;
    fixture.disk().blocks = 2000;
    fixture.install();
    blockdevicetest::FixtureDrive drive("IdeDisk", storageiotest::diskPath, 2000, 512, "Hard Drive");
    IdeFormatTest test("IdeFormatTest", &drive, "", "");
    cancelAtTheQuestion(test);
    std::vector<std::uint8_t> block(512, 0xEE);
    std::int32_t mode = 0;
    std::uint16_t count = 1;
    std::uint64_t first = 0;
    blockdevicetest::FixtureDrive reader("IdeDisk", "", 2000, 512, "Hard Drive");
    reader.path = storageiotest::diskPath;
    reader.AccessDevice(mode, first, count, block.data());
    EXPECT_NE(std::string(block.begin(), block.begin() + 19), "Pellix Diagnostics ");
}

TEST(ScsiFormatTest, ARefusedFormatOrADiskInUseIsNotAPass) {
    {
        ScriptedDisk port;
        port.formatStatus = 2;
        port.formatSense = senseOf(5, 0x24, 0x00);
        ScsiFormatTest test(&port.disk);
        operatorfixture::Operator op;
        XmlObject command("<runTest retries='0'/>");
        Outcome outcome = outcomeOf(test.Run(command), *test.GetDevice());
        EXPECT_EQ(outcome.state, "failed");
        EXPECT_EQ(outcome.text, "Results value = 52400");
    }
    for (bool held : {true, false}) {
        // A disk the system holds, or one whose driver path does not open (it may be the system's
        // own), is not formatted, and the operator is never asked, whatever the retries.
        SCOPED_TRACE(held ? "held by the system" : "driver path does not open");
        ScriptedDisk port;
        ScsiDriver elsewhere("\\\\.\\SCSI7:");
        if (held) {
            port.io.tree->targets.back().inUse = true;
            port.io.install();
        } else {
            port.disk.SetDriver(&elsewhere);
        }
        ScsiFormatTest test(&port.disk);
        operatorfixture::Operator op;
        XmlObject command("<runTest retries='2'/>");
        const std::string result = test.Run(command);
        Outcome outcome = outcomeOf(result, *test.GetDevice());
        EXPECT_EQ(outcome.state, "failed");
        EXPECT_EQ(outcome.caption, "SCSI Low-Level Format");
        EXPECT_EQ(outcome.text, "Disk: Device is currently in use by the operating system and cannot be formatted");
        EXPECT_EQ(XmlObject(result).findChildren("error").size(), 1u);
        EXPECT_TRUE(op.questions.empty());
        EXPECT_TRUE(port.formats().empty());
        port.disk.SetDriver(&port.driver);
    }
}

TEST(ScsiFormatTest, ProgressAndSensesWhileFormatting) { storagetest::runOnFastClock("ScsiFormatChild.DISABLED_Polls"); }

TEST(ScsiFormatChild, DISABLED_Polls) {
    ASSERT_LT(platform::timeScale(), 1.0);
    struct Case {
        const char* what;
        std::vector<Bytes> polls;
        std::vector<std::uint32_t> percents;  // seen at each poll
        bool cancel;
        const char* state;
        const char* text;
    } cases[] = {
        {"ready at once", {}, {}, false, "passed", ""},
        {"progress", {senseOf(2, 4, 4, 32768), senseOf(2, 4, 4, 600), senseOf(2, 4, 4, 655)}, {50, 1, 0}, false,
         "passed", ""},
        {"becoming ready", {senseOf(2, 4, 4, 32768), senseOf(2, 4, 1)}, {50}, false, "failed",
         "Results value = 20401"},
        {"unit attention", {senseOf(6, 0x29, 0)}, {}, false, "failed", "Results value = 62900"},
        {"no sense", {senseOf(0, 0, 0)}, {}, false, "passed", ""},
        {"medium error", {senseOf(3, 0x11, 0)}, {}, false, "failed", "Results value = 31100"},
        {"canceled", {senseOf(2, 4, 4, 32768), senseOf(2, 4, 4, 32768)}, {50}, true, "canceled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDisk port;
        port.polls.assign(c.polls.begin(), c.polls.end());
        ScsiFormatTest test(&port.disk);
        std::vector<std::uint32_t> percents;
        port.fill = [&, inner = port.fill](const Bytes& cdb, std::uint8_t* data, std::uint32_t length) {
            // The percent the previous poll reported, seen when the next one goes out.
            if (cdb[0] == 0x00 && port.sent().size() > 2) percents.push_back(test.GetPercentComplete());
            inner(cdb, data, length);
            if (c.cancel && cdb[0] == 0x00) test.Cancel();
        };
        operatorfixture::Operator op;
        XmlObject command("<runTest retries='0' FormatType='KGL'/>");
        Outcome outcome = outcomeOf(test.Run(command), *test.GetDevice());
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(test.GetPercentComplete(), 100u);
        if (c.cancel) {
            // A canceled run sends no further poll.
            EXPECT_EQ(port.polls.size(), 1u);
        } else {
            EXPECT_EQ(percents, c.percents);
        }
    }
}

// The simulated disk zeroes the medium at once; after IMMED, TEST UNIT READY tells the progress
// (NOT READY 04h/04h with SKSV) until the format's time is up, and the format test waits that out.
TEST(ScsiFormatTest, ImmediateFormatOfTheSimulatedDisk) { storagetest::runOnFastClock("ScsiFormatChild.DISABLED_Simulated"); }

TEST(ScsiFormatChild, DISABLED_Simulated) {
    ASSERT_LT(platform::timeScale(), 1.0);
    storageiotest::IoFixture fixture;
    ScsiDriver driver{storageiotest::diskPath};
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    disk.SetDriver(&driver);
    int keep = 0;
    ASSERT_EQ(disk.FormatUnit(keep), 0);
    std::vector<std::uint32_t> progress;
    // A guard against a format that never ends, far past its ten minutes.
    const std::uint64_t deadline = platform::scaledCountMs() + 6 * 3600000;
    while (!disk.TestUnitReady() && platform::scaledCountMs() < deadline) {
        EXPECT_EQ(disk.GetSenseKey(), 2);
        EXPECT_EQ(disk.GetAsc(), 0x04);
        EXPECT_EQ(disk.GetAscq(), 0x04);
        EXPECT_EQ(disk.GetSenseData()[15], 0x80);
        progress.push_back(disk.GetSenseData()[16] * 256u + disk.GetSenseData()[17]);
        platform::sleepMs(20000);
    }
    EXPECT_TRUE(disk.TestUnitReady()) << progress.size() << " polls";
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    std::vector<std::uint8_t> block(512, 0xEE);
    std::int32_t mode = 0;
    std::uint16_t count = 1;
    std::uint64_t last = 7;
    disk.AccessDevice(mode, last, count, block.data());
    EXPECT_EQ(block, std::vector<std::uint8_t>(512, 0));
    // Without IMMED the command holds until the end: ready at once.
    const std::uint8_t held[6] = {0x04, 0, 0, 0, 0, 0};
    EXPECT_EQ(disk.SendScsi(held, sizeof held, nullptr, 0, ScsiDevice::noData), 0);
    EXPECT_TRUE(disk.TestUnitReady());
    ScsiFormatTest test(&disk);
    operatorfixture::Operator op;
    XmlObject command("<runTest retries='0' FormatType='DGL'/>");
    EXPECT_EQ(outcomeOf(test.Run(command), disk).state, "passed");
    EXPECT_TRUE(disk.TestUnitReady());
}

TEST(IdeFormatTest, StampsTheFirst1001SectorsOnlyWhenFree) {
    struct Case {
        const char* what;
        const char* path;
        int answer;
        const char* state;
        const char* caption;
    } cases[] = {
        {"a free disk", storageiotest::diskPath, 0, "passed", ""},
        {"canceled", storageiotest::diskPath, 1, "failed", "Cancel"},
        {"a path that does not open", storageiotest::missingPath, 0, "failed", "HDD Format Test"},
    };
    // A disk in use is refused before the confirmation, once for all tries, naming the disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::IoFixture fixture;
        fixture.disk().blocks = 2000;
        fixture.install();
        blockdevicetest::FixtureDrive drive("IdeDisk", c.path, 2000, 512, "Hard Drive");
        IdeFormatTest test("IdeFormatTest", &drive, "", "");
        operatorfixture::Operator op;
        op.answers = {c.answer};
        const bool inUse = std::string(c.path) == storageiotest::missingPath;
        XmlObject command(inUse ? "<runTest retries='1'/>" : "<runTest retries='0'/>");
        Outcome outcome = outcomeOf(test.Run(command), *test.GetDevice());
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        if (inUse) {
            EXPECT_TRUE(op.questions.empty());
            EXPECT_EQ(outcome.text, "FixtureDisk: Device is currently in use by the operating system and cannot be formatted");
            continue;
        }
        ASSERT_EQ(op.questions.size(), 1u);
        EXPECT_EQ(op.questions[0],
                  "This format will destroy the content of this hard disk, including any existing partition table");
        if (std::string(c.state) == "passed") {
            std::vector<std::uint8_t> block(512);
            for (std::uint64_t n : {0ull, 1000ull, 1001ull}) {
                std::int32_t mode = 0;
                std::uint16_t count = 1;
                blockdevicetest::FixtureDrive reader("IdeDisk", "", 2000, 512, "Hard Drive");
                reader.path = storageiotest::diskPath;
                reader.AccessDevice(mode, n, count, block.data());
                std::string text(block.begin(), block.begin() + 19);
                EXPECT_EQ(text == "Pellix Diagnostics ", n <= 1000) << n << ": " << text;
            }
        }
    }
}

TEST(IdeFormatTest, CatalogOffersNoRetriesAndIsDestructive) {
    blockdevicetest::FixtureDrive drive("IdeDisk", storageiotest::diskPath, 2000, 512, "Hard Drive");
    IdeFormatTest ide("IdeFormatTest", &drive, "", "");
    ide.ResetParameters();
    XmlObject entry(ide.ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), "HDD Format Test");
    EXPECT_EQ(entry.getAttribute("destructive"), "1");
    EXPECT_EQ(entry.getAttribute("complete"), "0");
    ASSERT_NE(entry.selectNode("parameter", "@name='retries'"), nullptr);
    EXPECT_EQ(entry.selectNode("parameter", "@name='retries'")->getAttribute("defaultValue"), "0");
    ScsiFormatTest scsi(nullptr);
    scsi.ResetParameters();
    XmlObject scsiEntry(scsi.ToXml());
    EXPECT_EQ(scsiEntry.getAttribute("name"), "scsiFormatTest");
    const XmlObject* type = scsiEntry.selectNode("parameter", "@name='FormatType'");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->selectNodes("TextItem").size(), 2u);
    EXPECT_EQ(type->getAttribute("defaultValue"), "KGL");
}
