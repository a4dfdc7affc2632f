/*
 * Runs the SMART status, SMART support, SMART enabled and grown defect tests against simulated ATA
 * and SCSI drives and checks the state and error caption of each run. A case first changes the
 * bytes, counts or faults of the fixture's drive, then builds a disk object on the simulated path,
 * and passes the test to run(), which reduces the XML result to an Outcome. The table loops build
 * their fixture anew for each case, so one case's faults never reach the next. Where sg_logs,
 * sg_decode_sense or hdparm can read the same data, the verdict is also compared with the tool's
 * reading.
 */
#include "tc/storage/tests/smart/smarttests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "debugcapture.h"
#include "dmidecode.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/tests/storagetesthelpers.h"

using blockdevicetest::FixtureDrive;

namespace {

// The caption is empty when the result has no error element, so a passing case compares against ""
// like any other string.
struct Outcome {
    std::string state, caption;
};

// Retries are set to 0 whatever the class's own default, which is 1 for GrownDefectsTest. The
// extra attributes are pasted into the element as they are, so they must be well-formed
// name='value' pairs and must not name retries again.
Outcome run(Test& test, const char* attributes = "") {
    XmlObject command(std::string("<runTest retries='0' ") + attributes + "/>");
    XmlObject result(test.Run(command));
    // The node belongs to result, which dies with this function; the strings of Outcome keep the
    // text beyond it.
    const XmlObject* error = result.selectNode("error");
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : ""};
}

// A SCSI disk over the storage fixture's simulated target.
struct ScsiDiskOnTarget {
    // The driver is declared before the disk that points to it, so it is built first and destroyed
    // last.
    ScsiDriver driver{storageiotest::diskPath};
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    ScsiDiskOnTarget() { disk.SetDriver(&driver); }
};

// Asks the drive itself and not the test object. Byte 170 is the low byte of identify word 85 (85
// * 2 = 170), whose bit 0 says that SMART is enabled. A failed read is recorded by EXPECT_TRUE but
// does not stop the function, which then judges whatever the buffer holds, zeros to begin with.
bool smartEnabledNow() {
    std::vector<std::uint8_t> identify(ataio::sectorSize);
    EXPECT_TRUE(ataio::IdeSmartIdentify(storageiotest::diskPath, identify.data()));
    return identify[170] & 1;
}

}  // namespace

// Through the IDE path and the SATA one: the verdict, and the SMART setting the drive is left with.
TEST(IdeSmartErrTest, StatusAndTheSettingLeftBehind) {
    // enabled is the setting before the run and enabledAfter the one read back from the drive
    // afterwards. They agree in each case, so a run that switched SMART on or off as a side effect
    // would show up here even with the right verdict.
    struct Case {
        const char* what;
        bool sata, enabled, exceeded, statusFails, identifyFails;
        const char* state;
        const char* caption;
        bool enabledAfter;
    } cases[] = {
        {"healthy", false, true, false, false, false, "passed", "", true},
        {"threshold exceeded", false, true, true, false, false, "failed", "Firmware predicts imminent drive failure",
         true},
        {"status fails", false, true, false, true, false, "failed", "Device driver will not start test.", true},
        {"disabled", false, false, false, false, false, "failed", "Drive S.M.A.R.T. is disabled.", false},
        // Nothing is sent: the drive keeps SMART off rather than being switched on and left so.
        {"no identify data", false, false, false, false, true, "failed", "Device driver will not start test.", false},
        {"SATA healthy", true, true, false, false, false, "passed", "", true},
        {"SATA threshold exceeded", true, true, true, false, false, "failed",
         "Firmware predicts imminent drive failure", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::AtaIoFixture fixture;
        auto& ata = *fixture.ataDisk;
        // Only bit 0 changes and the other seven keep the fixture's values: 0x69 becomes 0x68 for
        // a disabled drive and stays 0x69 for an enabled one.
        ata.identify[170] = static_cast<std::uint8_t>((ata.identify[170] & 0xFE) | (c.enabled ? 1 : 0));
        // The attribute table starts at byte 2 with an id and two flag bytes, so byte 5 is the
        // first attribute's current value.
        if (c.exceeded) ata.smartData[5] = 30;  // attribute 5 below its threshold of 36
        ata.statusFails = c.statusFails;
        ata.identifyAborted = c.identifyFails;
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        ScsiDiskOnTarget sata;
        // Both devices exist in every case, but the test gets only the one its class works on. The
        // test is declared after them and so is destroyed before them.
        std::unique_ptr<IdeSmartErrTest> test(c.sata ? new SataSmartErrTest("idesmarterrtest", &sata.disk, "", "")
                                                     : new IdeSmartErrTest("idesmarterrtest", &drive, "", ""));
        Outcome outcome = run(*test);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        // smartEnabledNow() sends the same identify command, so the fault has to be lifted first
        // or the read-back would fail with it.
        ata.identifyAborted = false;
        EXPECT_EQ(smartEnabledNow(), c.enabledAfter);
    }
}

TEST(SmartErrorTest, InformationalExceptionsPage) {
    struct Case {
        const char* what;
        // A full page is a 4-byte header, with the length 8 in its last two bytes, and one
        // parameter: code 0, control byte 03h, length 4, then the additional sense code, its
        // qualifier and a temperature. Byte 8 decides the verdict: 0 passes, 5Dh fails.
        std::vector<std::uint8_t> page;  // empty: the drive has no page 2Fh
        const char* state;
        const char* caption;
        bool reported;
    } cases[] = {
        {"no exception", {0x2F, 0, 0, 8, 0, 0, 0x03, 4, 0, 0, 40, 0}, "passed", "", true},
        {"failure predicted", {0x2F, 0, 0, 8, 0, 0, 0x03, 4, 0x5D, 0x10, 40, 0}, "failed",
         "Firmware predicts imminent drive failure", true},
        // The qualifier is not judged: FFh (a test trigger) fails as well.
        {"test trigger", {0x2F, 0, 0, 8, 0, 0, 0x03, 4, 0x5D, 0xFF, 40, 0}, "failed",
         "Firmware predicts imminent drive failure", true},
        {"an empty page", {0x2F, 0, 0, 0}, "passed", "", false},
        // A page that cannot be read is no verdict.
        {"no page", {}, "failed", "SCSI command is not supported", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::IoFixture fixture;
        // The page is put in place before install(), and the driver is built after it.
        if (!c.page.empty()) fixture.disk().logPages[0x2F] = c.page;
        fixture.install();
        ScsiDiskOnTarget scsi;
        SmartErrorTest test(&scsi.disk);
        Outcome outcome = run(test);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        // Separates two kinds of pass: "no exception" and "an empty page" end in the same state,
        // but only the first had a parameter to judge.
        EXPECT_EQ(test.IsSmartPageReported(), c.reported);
        // sg_logs reads the same exception in the page as the test does.
        if (c.page.size() >= 12) {
            dmidecode::writeBytes(fixture.write.file("page2f"), c.page);
            std::string decoded = dmidecode::runTool({"sg_logs", "--in=" + fixture.write.file("page2f"), "--raw"});
            EXPECT_NE(decoded.find("Informational Exceptions page"), std::string::npos) << decoded;
            // Two booleans are compared, so the decoder has to show 5Dh for a failed run and must
            // not show it for a passed one. Shorter pages hold no sense code and are not decoded.
            EXPECT_EQ(decoded.find("IE asc = 0x5d") != std::string::npos, outcome.state == "failed") << decoded;
        }
    }
}

// The run fails as soon as the count reaches the limit: without an attribute 2 passes and 3 fails,
// with a limit of 10 the step lies between 9 and 10. The limit of -1 shows that the comparison is
// signed: 0 defects already exceed it, while an unsigned -1 would let any count pass.
TEST(GrownDefectsTest, CountAgainstTheLimit) {
    struct Case {
        std::uint32_t defects;
        const char* attributes;
        const char* state;
    } cases[] = {
        {2, "", "passed"},   {3, "", "failed"},   {9, "GrownDefects='10'", "passed"},
        {10, "GrownDefects='10'", "failed"}, {0, "GrownDefects='-1'", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.defects) + " " + c.attributes);
        storageiotest::IoFixture fixture;
        fixture.disk().grownDefects = c.defects;
        fixture.install();
        ScsiDiskOnTarget scsi;
        GrownDefectsTest test("GrownDefectsTest", &scsi.disk);
        Outcome outcome = run(test, c.attributes);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, std::string(c.state) == "failed" ? "Drive has more grown defects than allowed." : "");
    }
    // A list that cannot be read fails the run instead of counting as none.
    storageiotest::IoFixture fixture;
    // This driver has its own path instead of storageiotest::diskPath, and the fixture above is
    // not installed, so no defect list comes back.
    ScsiDriver elsewhere("\\\\.\\SCSI7:");
    ScsiBlockDevice disk("Disk", nullptr, 0, 1, 0, nullptr, false);
    disk.SetDriver(&elsewhere);
    GrownDefectsTest test("GrownDefectsTest", &disk);
    EXPECT_EQ(run(test).state, "failed");
}

// READ DEFECT DATA's sense on the simulated disk, as GrownDefectsTest judges it: the list is counted
// exactly where sg_decode_sense reads RECOVERED ERROR with a defect list not found (a list in another
// format than asked for); any other error fails the run.
TEST(GrownDefectsTest, JudgesTheSenseAsTheDecoderReadsIt) {
    // Without the decoder there is nothing to compare with, so the test is skipped and not failed.
    if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils is needed";
    const struct {
        const char* what;
        std::uint8_t format;  // the disk's list format (0 is the one asked for)
        // The three numbers are sense key, additional sense code and qualifier. Key 1 is RECOVERED
        // ERROR, which alone is not enough: "1 0x1C 0x02" still counts the list, "1 0x17 0x01"
        // does not.
        const char* sense;    // a fault on READ DEFECT DATA; null: none
    } cases[] = {
        {"another format", 5, nullptr},
        {"refused", 0, "5 0x20 0"},
        {"defect list error", 0, "3 0x19 0"},
        {"grown list not found", 0, "1 0x1C 0x02"},
        {"recovered, another reason", 0, "1 0x17 0x01"},
        {"hardware error", 0, "4 0x44 0"},
    };
    testsupport::TempWriteDir write;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::IoFixture fixture;
        // Two defects stay below the default limit of 3, so a failed state can only come from the
        // sense and not from the count.
        fixture.disk().grownDefects = 2;
        fixture.disk().defectFormat = c.format;
        if (c.sense) fixture.disk().faults.push_back(storagetest::commandFault(0x37, c.sense));
        fixture.install();
        ScsiDiskOnTarget scsi;
        GrownDefectsTest test("GrownDefectsTest", &scsi.disk);
        const std::string state = run(test).state;
        // The first case queues no fault, so its sense has to come from the disk's own answer to
        // the format. This check stops the case before an absent sense is copied and decoded.
        ASSERT_NE(scsi.disk.GetSenseKey(), 0) << "no sense to decode";
        const std::vector<std::uint8_t> sense(scsi.disk.GetSenseData(), scsi.disk.GetSenseData() + 18);
        const storagetest::DecodedSense decoded = storagetest::decodeSense(sense, write.file("sense"));
        // The first letter is left out so that both "Defect list not found" and "Grown defect list
        // not found" match, whatever the case of the D.
        const bool listGiven = decoded.key == "Recovered Error" &&
                               decoded.additional.find("efect list not found") != std::string::npos;
        EXPECT_EQ(state, listGiven ? "passed" : "failed") << decoded.key << ": " << decoded.additional;
    }
}

TEST(SMARTCheckTest, SupportAndAReadableSmartPage) {
    struct Case {
        const char* what;
        bool supported, badSum, noExtendedTime;
        const char* state;
    } cases[] = {
        {"supported", true, false, false, "passed"},
        {"not supported", false, false, false, "failed"},
        {"bad checksum", true, true, false, "failed"},
        {"no extended self test", true, false, true, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::AtaIoFixture fixture;
        auto& ata = *fixture.ataDisk;
        if (!c.supported) ata.identify[ataio::identifySmartSupport] &= 0xFE;
        if (c.noExtendedTime) {
            ata.smartData[ataio::smartExtendedTime] = 0;
            ata.smartData[511] = 0;
            // Byte 511 is the checksum that makes the whole sector add up to 0 modulo 256. It is
            // zeroed first so that the old value does not count; a remaining sum of 0x3C then
            // gives 0xC4. Without the new checksum this case would fail for a bad sum and prove
            // nothing about the missing test time.
            ata.smartData[511] = static_cast<std::uint8_t>(0x100 - ataio::sectorSum(ata.smartData.data()));
        }
        // XOR with a value other than zero changes the byte for certain, so the sum cannot stay
        // right by chance.
        if (c.badSum) ata.smartData[511] ^= 0x5A;
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        SMARTCheckTest test("SMARTCheckTest", &drive, "", "");
        Outcome outcome = run(test);
        EXPECT_EQ(outcome.state, c.state);
        // The three failures share one caption, so the first letter of the expected state is
        // enough to choose it.
        EXPECT_EQ(outcome.caption, *c.state == 'f' ? "Drive SMART Feature is not supported" : "");
    }
}

TEST(SmartErrorTest, CatalogEntriesAndRegistration) {
    struct Case {
        const char* className;
        const char* caption;
        const char* retries;
    } cases[] = {
        {"IdeSmartErrTest", "IDE SMART Status Check", "0"}, {"SataSmartErrTest", "IDE SMART Status Check", "0"},
        {"SmartErrorTest", "SCSI SMART Status Check", "0"}, {"GrownDefectsTest", "Grown Defects Test", "1"},
        {"SMARTCheckTest", "SMART Check Test", "0"}, {"SmartEnabledTest", "Ensure SMART turned on", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        // Inside a TEST body plain Test means the googletest base class, so the program's own
        // class needs the leading colons.
        std::unique_ptr<::Test> test = storagetest::makeTestOfClass(c.className);
        ASSERT_NE(test, nullptr);
        test->ResetParameters();
        XmlObject entry(test->ToXml());
        EXPECT_EQ(entry.getAttribute("caption"), c.caption);
        const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
        ASSERT_NE(retries, nullptr);
        EXPECT_EQ(retries->getAttribute("defaultValue"), c.retries);
        // The parameter must be there for GrownDefectsTest and absent from the entries of the
        // other classes.
        EXPECT_EQ(entry.selectNode("parameter", "@name='GrownDefects'") != nullptr,
                  std::string(c.className) == "GrownDefectsTest");
    }
}

// Word 85 bit 0 as the drive answers it, beside hdparm's mark on its "SMART feature set" line; the other
// bits of the word do not count.
TEST(SmartEnabledTest, Word85Bit0AsHdparmMarksIt) {
    struct Case {
        const char* what;
        std::uint8_t word85Low;  // byte 170
        // The unreadable case keeps bit 0 set, so its failure can only come from the failed read
        // and not from the bit.
        bool identifyFails;
        const char* state;
        const char* caption;
        bool hdparmStar;  // only asked when the data reads
    } cases[] = {
        {"bit 0 set", 0x01, false, "passed", "", true},
        {"bit 0 set, the rest clear of it", 0xFF, false, "passed", "", true},
        {"bit 0 clear", 0xFE, false, "failed", "Drive S.M.A.R.T. is disabled.", false},
        {"identify unreadable", 0x01, true, "failed", "Drive S.M.A.R.T. is disabled.", false},
    };
    testsupport::TempDir dir("smartenabled");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::AtaIoFixture fixture;
        auto& ata = *fixture.ataDisk;
        ata.identify[170] = c.word85Low;
        ata.identifyAborted = c.identifyFails;
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        SmartEnabledTest test("ideSMARTEnabled", &drive, "", "");
        Outcome outcome = run(test);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        if (c.identifyFails) continue;
        std::vector<std::uint8_t> id(ataio::sectorSize);
        ASSERT_TRUE(ataio::IdeSmartIdentify(storageiotest::diskPath, id.data()));
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before hdparm opens it.
        std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(id);
        // The shell is there for the input redirection.
        const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
        const std::size_t line = out.find("SMART feature set");
        ASSERT_NE(line, std::string::npos) << out;
        // hdparm puts its star ahead of the feature name, so only the text from the line's start
        // up to the name is searched. If the match is on the first line, rfind gives npos and
        // adding 1 wraps to 0, the start of the output.
        const std::size_t start = out.rfind('\n', line) + 1;
        EXPECT_EQ(out.substr(start, line - start).find('*') != std::string::npos, c.hdparmStar) << out;
    }
}

// The SATA status check says which of its drive operations it takes, in the order the run asks them.
TEST(SataSmartErrTest, DebugLinesOfItsDriveOperations) {
    storageiotest::AtaIoFixture fixture;
    ScsiDiskOnTarget sata;
    SataSmartErrTest test("idesmarterrtest", &sata.disk, "", "");
    std::string log = testsupport::debugOutputOf([&] { EXPECT_EQ(run(test).state, "passed"); });
    const std::size_t identify = log.find("Hello from SataSmartErrTest::IdentifyBuffer()\n"),
                      send = log.find("Hello from SataSmartErrTest::SendSmartCmd()\n"),
                      status = log.find("Hello from SataSmartErrTest::CheckSmartStatus()\n");
    // npos is the largest value of its type, so a missing status line would satisfy the
    // comparisons below; each position is therefore checked first.
    ASSERT_NE(identify, std::string::npos) << log;
    ASSERT_NE(send, std::string::npos) << log;
    ASSERT_NE(status, std::string::npos) << log;
    EXPECT_LT(identify, send);
    EXPECT_LT(send, status);
}
