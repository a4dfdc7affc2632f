/*
 * Checks the two temperature tests at two levels. Disks with a settable GetTemperature() try the
 * range logic alone, then the real IdeDisk and ScsiDisk read simulated SMART data and log pages,
 * with skdump and sg_logs reading the same bytes for comparison. The last test covers the catalog
 * entry, copying and streaming. Runs go through run(), which returns state and caption, so a
 * missing reading can be told from one out of range.
 */
#include "tc/storage/tests/smart/temperaturetests.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "dmidecode.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

struct Outcome {
    std::string state, caption;
};

// A parameter value refused before the disk is read also comes back as an error caption, which the
// range test relies on.
Outcome run(Test& test, const std::string& attributes = "") {
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    XmlObject result(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : ""};
}

// Disks that report the temperature they are given, in each class's own form.
class GivenIdeDisk : public IdeDisk {
public:
    // GetTemperature() is overridden, so these disks need neither a drive path nor a driver. The
    // return type is unsigned and cannot hold -1, so a missing reading has to be given as FFFFh.
    GivenIdeDisk() : IdeDisk("ideDisk", false) {}
    uint16_t GetTemperature() override { return value; }
    uint16_t value = 0;
};

class GivenScsiDisk : public ScsiDisk {
public:
    GivenScsiDisk() : ScsiDisk("sasDisk", nullptr, 0, 1, 0, nullptr, false) {}
    std::int32_t GetTemperature() override { return value; }
    std::int32_t value = 0;
};

const char* const outOfRange = "The temperature of drive is not within acceptable range";
const char* const noTemperature = "Could not get the current temperature of the drive";

}  // namespace

// Both classes judge alike: strictly inside the range passes, a bound or beyond fails, no reading fails
// as such; the IDE disk's FFFFh is no reading.
TEST(DriveTemperatureTest, RangeAgainstTheReading) {
    struct Case {
        int temperature;
        const char* range;  // attributes of the run
        // An empty caption also stands for the expected state "passed"; any other text means
        // "failed".
        const char* caption;
    } cases[] = {
        {16, "", ""},
        {64, "", ""},
        {15, "", outOfRange},
        {65, "", outOfRange},
        {30, "minTemperature='30' maxTemperature='31'", outOfRange},
        {31, "minTemperature='30' maxTemperature='31'", outOfRange},
        {29, "minTemperature='30' maxTemperature='31'", outOfRange},
        {32, "minTemperature='30' maxTemperature='31'", outOfRange},
        {30, "minTemperature='40' maxTemperature='20'", outOfRange},
        {45, "minTemperature='40' maxTemperature='20'", outOfRange},
        {253, "minTemperature='1' maxTemperature='254'", ""},
        {254, "minTemperature='1' maxTemperature='254'", outOfRange},
        {-1, "", noTemperature},
        {0, "", noTemperature},
        {255, "", noTemperature},
        {300, "", noTemperature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.temperature) + " " + c.range);
        GivenIdeDisk ide;
        ide.value = static_cast<uint16_t>(c.temperature < 0 ? 0xFFFF : c.temperature);
        GivenScsiDisk scsi;
        scsi.value = c.temperature;
        IDETemperatureTest ideTest("IDETemperatureTest", &ide);
        SCSITemperatureTest scsiTest("SCSITemperatureTest", &scsi);
        // The casts give both list elements one pointer type, and the colons pick the program's
        // Test over the googletest class of that name.
        for (::Test* test : {static_cast<::Test*>(&ideTest), static_cast<::Test*>(&scsiTest)}) {
            Outcome outcome = run(*test, c.range);
            EXPECT_EQ(outcome.state, *c.caption ? "failed" : "passed") << test->GetClassName();
            EXPECT_EQ(outcome.caption, c.caption) << test->GetClassName();
        }
    }
    // A range the parameters refuse never reaches the disk.
    GivenIdeDisk ide;
    // 40 lies inside the default range, so if a bad limit were ignored the run would pass and have
    // no caption.
    ide.value = 40;
    IDETemperatureTest test("IDETemperatureTest", &ide);
    EXPECT_EQ(run(test, "minTemperature='0'").caption, "Parameter outside acceptable range");
    EXPECT_EQ(run(test, "maxTemperature='255'").caption, "Parameter outside acceptable range");
}

// Attribute C2h's raw value as the ATA disk reads it, beside skdump's reading of the same SMART data.
TEST(IDETemperatureTest, Attribute194AsSkdumpReadsIt) {
    struct Case {
        const char* attribute;  // in place of the fixture's temperature attribute
        // The reading and the verdict are separate: 1 and 254 are reported by the disk and count
        // as temperatures, but fail because they equal the bounds of the run below.
        int reading;            // what the disk reports; -1 for none
        const char* skdump;     // skdump's temperature line
        const char* state;
    } cases[] = {
        {"id='194' flags='0x0022' value='60' worst='45' raw='40'", 40, "Temperature: 40.0 C", "passed"},
        {"id='194' flags='0x0022' value='60' worst='45' raw='1'", 1, "Temperature: 1.0 C", "failed"},
        // skdump takes no temperature this high; the test's own limit is 254.
        {"id='194' flags='0x0022' value='60' worst='45' raw='254'", 254, "Temperature: No such file", "failed"},
        {"id='194' flags='0x0022' value='60' worst='45' raw='255'", 255, "Temperature: No such file", "failed"},
        {"id='194' flags='0x0022' value='60' worst='45' raw='0'", 0, "Temperature: 0.0 C", "failed"},
        // No temperature attribute at all (193 is the load cycle count).
        {"id='193' flags='0x0032' value='60' worst='45' raw='0'", -1, "Temperature: No such file", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        std::string drives = storageiotest::ataDrives();
        // The length replaced is that of the attribute as the fixture spells it, not of the case's
        // text. The literal therefore has to match the fixture's wording, or remains of the old
        // attribute would stay in the XML.
        drives.replace(drives.find("id='194'"), std::string("id='194' flags='0x0022' value='60' worst='45' raw='40'").size(),
                       c.attribute);
        storageiotest::AtaIoFixture fixture(drives);
        IdeDisk disk("ideDisk", false);
        disk.SetDrivePath(storageiotest::diskPath);
        // The disk is asked directly before the test runs, so a wrong decoding of the attribute
        // shows apart from a wrong verdict.
        const uint16_t raw = disk.GetTemperature();
        EXPECT_EQ(raw == 0xFFFF ? -1 : raw, c.reading);
        const std::string out = dmidecode::skdumpLoad(fixture.ataDisk->identify, fixture.ataDisk->smartData,
                                                      fixture.ataDisk->thresholds, true);
        EXPECT_NE(out.find(c.skdump), std::string::npos) << out;
        IDETemperatureTest test("IDETemperatureTest", &disk);
        // This is the widest range the parameters allow, which leaves the strict bounds and the
        // missing readings as the only causes of failure.
        EXPECT_EQ(run(test, "minTemperature='1' maxTemperature='254'").state, c.state);
    }
    // SMART data that does not read is no reading.
    storageiotest::AtaIoFixture fixture;
    fixture.ataDisk->logReadFails = true;
    fixture.ataDisk->smartData[30] ^= 0xFF;  // a bad checksum
    IdeDisk disk("ideDisk", false);
    disk.SetDrivePath(storageiotest::diskPath);
    IDETemperatureTest test("IDETemperatureTest", &disk);
    EXPECT_EQ(run(test).caption, noTemperature);
}

// The temperature log page as the SCSI disk reads it, beside sg_logs' reading of the same page.
TEST(SCSITemperatureTest, Page0DhAsSgLogsReadsIt) {
    struct Case {
        std::uint8_t degrees;
        // The last two rows both mean no reading to the disk, though sg_logs prints 0 as a
        // temperature and only 255 as not available.
        int reading;
        const char* sgLogs;
    } cases[] = {
        {40, 40, "Current temperature = 40 C"},
        {1, 1, "Current temperature = 1 C"},
        {254, 254, "Current temperature = 254 C"},
        {255, -1, "Current temperature = <not available>"},
        {0, -1, "Current temperature = 0 C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.degrees));
        storageiotest::IoFixture fixture;
        // The header gives page 0Dh and a length of 6; then come parameter code 0, control byte 3,
        // length 2, a zero byte and the degrees in byte 9.
        std::vector<std::uint8_t> page = {0x0D, 0, 0, 6, 0, 0, 3, 2, 0, c.degrees};
        fixture.disk().logPages[0x0D] = page;
        fixture.install();
        // Declared before the disk that keeps its address, so it outlives the disk.
        ScsiDriver driver{storageiotest::diskPath};
        ScsiDisk disk("sasDisk", nullptr, 0, 1, 0, nullptr, false);
        disk.SetDriver(&driver);
        EXPECT_EQ(disk.GetTemperature(), c.reading);
        dmidecode::writeBytes(fixture.write.file("page0d"), page);
        const std::string out = dmidecode::runTool({"sg_logs", "--in=" + fixture.write.file("page0d"), "--raw"});
        EXPECT_NE(out.find(c.sgLogs), std::string::npos) << out;
        SCSITemperatureTest test("SCSITemperatureTest", &disk);
        // The default range applies here: 40 passes, 1 and 254 are out of range, and 255 and 0
        // have no temperature.
        EXPECT_EQ(run(test).caption, c.reading < 0 ? noTemperature : c.reading == 40 ? "" : outOfRange);
    }
    // A disk without the page.
    storageiotest::IoFixture fixture;
    // Erased before install(), so the simulated disk starts without the page.
    fixture.disk().logPages.erase(0x0D);
    fixture.install();
    ScsiDriver driver{storageiotest::diskPath};
    ScsiDisk disk("sasDisk", nullptr, 0, 1, 0, nullptr, false);
    disk.SetDriver(&driver);
    SCSITemperatureTest test("SCSITemperatureTest", &disk);
    EXPECT_EQ(run(test).caption, noTemperature);
}

// The catalog entry, the flags, and a copy and a stream that keep the range.
TEST(DriveTemperatureTest, CatalogCopyAndStream) {
    // Both classes take their caption and limits from the same template, so one set of
    // expectations serves for both.
    for (const char* className : {"IDETemperatureTest", "SCSITemperatureTest"}) {
        SCOPED_TRACE(className);
        std::unique_ptr<::Test> test = storagetest::makeTestOfClass(className);
        ASSERT_NE(test, nullptr);
        test->ResetParameters();
        XmlObject entry(test->ToXml());
        EXPECT_EQ(entry.getAttribute("caption"), "Temperature Range Verification Test");
        EXPECT_EQ(entry.getAttribute("quick"), "1");
        EXPECT_EQ(entry.getAttribute("singleThread"), "1");
        EXPECT_EQ(entry.getAttribute("complete"), "0");
        EXPECT_FALSE(test->LocksDevice());
        const XmlObject* low = entry.selectNode("parameter", "@name='minTemperature'");
        const XmlObject* high = entry.selectNode("parameter", "@name='maxTemperature'");
        ASSERT_NE(low, nullptr);
        ASSERT_NE(high, nullptr);
        EXPECT_EQ(low->getAttribute("defaultValue"), "15");
        EXPECT_EQ(high->getAttribute("defaultValue"), "65");
        EXPECT_EQ(low->getAttribute("min"), "1");
        EXPECT_EQ(high->getAttribute("max"), "254");
        const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
        ASSERT_NE(retries, nullptr);
        // One retry is the default, which run() replaces with 0 for the runs in these tests.
        EXPECT_EQ(retries->getAttribute("defaultValue"), "1");
    }
    GivenIdeDisk disk;
    // 35 would pass the default range of 15 to 65, so the failure below shows that the limits of
    // the command were used.
    disk.value = 35;
    IDETemperatureTest test("IDETemperatureTest", &disk);
    EXPECT_EQ(run(test, "minTemperature='36' maxTemperature='50'").caption, outOfRange);
    std::unique_ptr<Persistent> copy(test.Clone());
    auto* copied = dynamic_cast<IDETemperatureTest*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The copy points to the same disk object and does not get one of its own.
    EXPECT_EQ(copied->GetDevice(), &disk);
    // The stream holds the test, both parameters and the disk reference (none here), read back whole.
    IDETemperatureTest alone("IDETemperatureTest", nullptr);
    // This object is never run, so its parameters are set up here before it is written.
    alone.ResetParameters();
    optstream out;
    out.writeObjectPointer(&alone);
    iptstream in(out.buffer(), iptstream::memory);
    Persistent* back = nullptr;
    in.readObjectPointer(back);
    // Ownership is taken before the ASSERT, which would otherwise return early and leak the
    // object.
    std::unique_ptr<Persistent> owned(back);
    ASSERT_NE(dynamic_cast<IDETemperatureTest*>(back), nullptr);
    EXPECT_EQ(static_cast<IDETemperatureTest*>(back)->GetName(), "IDETemperatureTest");
    // Cut short, it is refused.
    iptstream cut(out.buffer().substr(0, out.buffer().size() - 3), iptstream::memory);
    // Only the last three bytes are missing, so reading starts normally and runs out before the
    // object is complete.
    Persistent* partial = nullptr;
    EXPECT_ANY_THROW(cut.readObjectPointer(partial));
}
