/*
 * Checks the SATA disk class from three sides: its setters and model rule alone, its copies and
 * its stream, and the page that DoID writes into an XML element. Helpers build a RAID record and
 * turn an element's children into a list of names, so a page test can compare the whole order of
 * its output. Captions and drive paths are numbered by process-wide counters, so a test that
 * checks such a number sets the counter first. Expected test lists pass through offered, which
 * leaves out rows whose class is not in this build.
 */
#include "tc/storage/ata/satadisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "platform/machine/device.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using storagetest::propertyValueOf;
using storagetest::testNames;
using Bytes = std::vector<std::uint8_t>;

// A RAID drive record: the set's capacity (megabytes) and the entry's model and firmware fields.
Bytes record(std::uint32_t megabytes, const std::string& model, const std::string& firmware = "",
             const std::string& serial = "") {
    // Bytes that no argument covers stay zero, so a text shorter than its field is ended by the
    // zeros behind it.
    Bytes r(raidDriveRecordSize, 0);
    std::memcpy(&r[4], &megabytes, 4);
    // Each copy is clipped to its field, so an overlong text cannot run into the next one: the
    // model takes bytes 36 to 75, the firmware 76 to 83 and the serial 84 to 123. A text that
    // fills its field has no zero after it, and the boundary cases below depend on that.
    std::memcpy(&r[36], model.data(), std::min<std::size_t>(model.size(), 40));
    std::memcpy(&r[76], firmware.data(), std::min<std::size_t>(firmware.size(), 8));
    std::memcpy(&r[84], serial.data(), std::min<std::size_t>(serial.size(), 40));
    return r;
}

// The element's children in order: a property by its name, a test entry by "test:" and its name.
std::vector<std::string> children(const XmlObject& element) {
    std::vector<std::string> names;
    for (const XmlObject& child : element.getChildren())
        names.push_back(child.getName() == "property" ? child.getAttribute("name") : "test:" + child.getAttribute("name"));
    return names;
}

// The table's rows, by class and name, in order; a row is offered once its class is in this build.
const std::pair<const char*, const char*> sataRows[] = {
    {"AccessTest", "SeqReadTest"},       {"AccessTest", "RandReadTest"},  {"AccessTest", "BflyReadTest"},
    {"AccessTest", "SeqRwrcTest"},       {"AccessTest", "RandRwrcTest"},  {"AccessTest", "BflyRwrcTest"},
    {"DMA_Test", "dmaTest"},             {"UDMATest", "udmaTest"},        {"IdeSmartErrTest", "idesmarterrtest"},
    {"SmartEnabledTest", "ideSMARTEnabled"}, {"ShortSelfTest", "ideSOST"}, {"ideCOSTTest", "ideCOST"},
    {"SelfTest", "ideEOST"},             {"DRSTest", "ideDRS"},           {"CheckDRSLogTest", "CheckDRSLogTest"},
    {"IdeFormatTest", "IdeFormatTest"}};

// The result follows the table's order, not the order of the argument, and a name that no row has
// is dropped silently. The comparison with a disk's tests therefore checks their order as well.
std::vector<std::string> offered(const std::vector<std::string>& names) {
    std::vector<std::string> result;
    for (const auto& [className, name] : sataRows)
        if (findPersistentClass(className) && std::find(names.begin(), names.end(), name) != names.end())
            result.push_back(name);
    return result;
}

// Rows whose class is absent from this build are still in this list, so callers pass it through
// offered before comparing.
std::vector<std::string> allRows() {
    std::vector<std::string> names;
    for (const auto& row : sataRows) names.push_back(row.second);
    return names;
}

std::vector<std::string> withTests(std::vector<std::string> head, const std::vector<std::string>& tests,
                                   const std::vector<std::string>& tail) {
    // The prefix is the one children puts before a test entry, which keeps a test apart from a
    // property of the same name.
    for (const std::string& name : tests) head.push_back("test:" + name);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A CSMI disk as the identification sets it up, on a controller in slot 3.
struct CsmiDisk {
    // The order of these members matters. The controller is a reference obtained from the fixture,
    // and the disk keeps only a bare pointer to it, so the fixture has to be built first and
    // destroyed last.
    csmitest::CsmiRaidFixture fixture;
    ScsiController& controller = fixture.registerController(3);
    SataDisk disk;
    explicit CsmiDisk(const std::string& name, const Bytes& raidRecord) : disk(name) {
        disk.SetDrivePath("/dev/sda1");
        disk.SetCsmiSataDisk(true);
        disk.SetCsmiSasRaidDrvConfig(raidRecord.data(), raidRecord.size());
        // Copying the record does not mark it as present; the flag is a separate member and has to
        // be set as well.
        disk.SetHasCsmiSasRaidDrvConfig(true);
        disk.SetBlockSize(512);
        disk.SetController(&controller);
    }
};

TEST(SataDisk, TheAtaModelRuleReadsTheModelFieldOnly) {
    SataDisk fresh;
    EXPECT_EQ(fresh.GetDeviceClass(), "sataDisk");
    EXPECT_FALSE(fresh.IsCsmiSataDisk());
    EXPECT_FALSE(fresh.IsCsmiDevice());
    const struct {
        const char* what;
        Bytes record;
        bool ata;
    } cases[] = {
        {"a record never set", Bytes(raidDriveRecordSize, 0), false},
        {"ATA, blanks, a product", record(0, "ATA     OSTREL SATA500"), true},
        {"a SAS drive's vendor and product", record(0, "KORVANE KV1000SAS12"), false},
        {"lower case", record(0, "ata drive"), false},
        {"40 characters ending in ATA", record(0, std::string(37, 'x') + "ATA"), true},
        {"AT at the field's end, A in the firmware after it", record(0, std::string(38, 'x') + "AT", "A"), false},
    };
    // The presence flag stays false in these cases, so the rule is seen to work from the record's
    // bytes alone. In the last case the model ends with AT in bytes 74 and 75 and the firmware's A
    // is byte 76. Together they spell ATA across two fields, which a search not held to the 40
    // model characters would wrongly accept.
    for (const auto& c : cases) {
        SataDisk disk;
        disk.SetCsmiSasRaidDrvConfig(c.record.data(), c.record.size());
        EXPECT_EQ(disk.IsAtaModel(), c.ata) << c.what;
        EXPECT_EQ(disk.DriveTypeString(), c.ata ? "sataDisk" : "sasDisk") << c.what;
    }
    // The class word comes from the constructor, not from the record. This disk's record is all
    // zeros, and so is that of the default disk above, whose class word is sataDisk although
    // DriveTypeString gives sasDisk for such a record.
    SataDisk named("sasDisk");
    EXPECT_EQ(named.GetDeviceClass(), "sasDisk");
    named.SetCsmiSataDisk(true);
    EXPECT_TRUE(named.IsCsmiDevice());
}

TEST(SataDisk, RegistersKeepAtMostTheirSize) {
    Bytes thirty(30);
    // The values run from 1 to 30, none of them zero, so a byte that was cut off, shifted or left
    // at its initial value can be told from a copied one.
    for (std::size_t n = 0; n < thirty.size(); ++n) thirty[n] = static_cast<std::uint8_t>(n + 1);
    SataDisk disk;
    disk.SetCommandFISData(thirty.data(), 30);
    EXPECT_TRUE(std::equal(thirty.begin(), thirty.begin() + 20, disk.GetCommandFIS()));
    const Bytes five = {9, 9, 9, 9, 9};
    // A shorter second write must not leave bytes of the first behind: after the five nines,
    // positions 5 to 19 have to be zero again, not 6 to 20 from the earlier data.
    disk.SetCommandFISData(five.data(), 5);
    Bytes expected(20, 0);
    std::copy(five.begin(), five.end(), expected.begin());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disk.GetCommandFIS()));
    disk.SetStatusFIS(thirty.data(), 30);
    EXPECT_TRUE(std::equal(thirty.begin(), thirty.begin() + 20, disk.GetStatusFIS()));
    disk.SetSCRData(thirty.data(), 30);
    // The same rule on the six-byte member: the first call leaves 1 to 6, the second clears them
    // and stores two bytes, giving 9, 9, 0, 0, 0, 0.
    disk.SetSCRData(five.data(), 2);
    EXPECT_EQ(Bytes(disk.GetSCRData(), disk.GetSCRData() + 6), (Bytes{9, 9, 0, 0, 0, 0}));
    // 300 bytes are more than either target holds, 172 for the record and 64 for the entity. Both
    // must be filled to their last byte.
    Bytes big(300, 0xAB);
    disk.SetCsmiSasRaidDrvConfig(big.data(), big.size());
    disk.SetCsmiPhyEntity(big.data(), big.size());
    EXPECT_TRUE(std::all_of(disk.GetCsmiSasRaidDrvConfig(), disk.GetCsmiSasRaidDrvConfig() + raidDriveRecordSize,
                            [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(disk.GetCsmiPhyEntity(), disk.GetCsmiPhyEntity() + csmiPhyEntitySize,
                            [](std::uint8_t b) { return b == 0xAB; }));
}

// A disk with every member set, the three flags all different from their neighbours in the stream.
std::unique_ptr<SataDisk> fullDisk(ScsiController* controller) {
    auto disk = std::make_unique<SataDisk>("sasDisk");
    Bytes r = record(476940, "ATA     OSTREL SATA500", "FW01");
    disk->SetCsmiSasRaidDrvConfig(r.data(), r.size());
    Bytes phy(csmiPhyEntitySize);
    // The values 0x40 to 0x7F differ from byte to byte, so an entity copied or streamed at a wrong
    // offset does not compare equal.
    for (std::size_t n = 0; n < phy.size(); ++n) phy[n] = static_cast<std::uint8_t>(0x40 + n);
    disk->SetCsmiPhyEntity(phy.data(), phy.size());
    disk->SetHasCsmiSasRaidDrvConfig(true);
    disk->SetCsmiSataDisk(false);
    disk->SetHasCsmiPhyEntity(true);
    const Bytes fis = {0x27, 0x80, 0xEC}, status = {0x34, 0, 0x50}, scr = {1, 2, 3, 4, 5, 6};
    // Only three bytes are given for each FIS; the setter leaves the other 17 at zero, and the
    // stream has to carry all 20.
    disk->SetCommandFISData(fis.data(), fis.size());
    disk->SetStatusFIS(status.data(), status.size());
    disk->SetSCRData(scr.data(), scr.size());
    disk->SetController(controller);
    disk->SetDrivePath("/dev/sda7");
    return disk;
}

bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

TEST(SataDisk, CopiesAndStreamsEveryMember) {
    ScsiController controller;
    std::unique_ptr<SataDisk> disk = fullDisk(&controller);

    // A clone and a streamed disk differ in what they keep. The clone starts with zeroed command,
    // status and SCR registers, while the stream brings them back. Neither carries the controller,
    // which belongs to the running process and not to the disk.
    std::unique_ptr<SataDisk> copy(disk->Clone());
    EXPECT_EQ(copy->GetDeviceClass(), "sasDisk");
    EXPECT_TRUE(copy->HasCsmiSasRaidDrvConfig());
    EXPECT_FALSE(copy->IsCsmiSataDisk());
    EXPECT_TRUE(copy->HasCsmiPhyEntity());
    EXPECT_TRUE(sameBytes(copy->GetCsmiSasRaidDrvConfig(), disk->GetCsmiSasRaidDrvConfig(), raidDriveRecordSize));
    EXPECT_TRUE(sameBytes(copy->GetCsmiPhyEntity(), disk->GetCsmiPhyEntity(), csmiPhyEntitySize));
    // One zero block serves all three comparisons, since the six SCR bytes are fewer than its 20.
    const Bytes zeros(fisSize, 0);
    EXPECT_TRUE(sameBytes(copy->GetCommandFIS(), zeros.data(), fisSize));
    EXPECT_TRUE(sameBytes(copy->GetStatusFIS(), zeros.data(), fisSize));
    EXPECT_TRUE(sameBytes(copy->GetSCRData(), zeros.data(), scrSize));
    EXPECT_EQ(copy->GetController(), nullptr);

    std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(*disk);
    // The stream hands back a base-class pointer, so the cast proves that the class was restored
    // as well as its data. The assertion after it ends the test before a null pointer could be
    // used.
    auto* back = dynamic_cast<SataDisk*>(owned.get());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(owned->GetClassName(), "SataDisk");
    EXPECT_EQ(back->GetName(), disk->GetName());
    EXPECT_EQ(back->GetDrivePath(), "/dev/sda7");
    EXPECT_EQ(back->GetDeviceClass(), "sasDisk");
    EXPECT_TRUE(back->HasCsmiSasRaidDrvConfig());
    EXPECT_FALSE(back->IsCsmiSataDisk());
    EXPECT_TRUE(back->HasCsmiPhyEntity());
    EXPECT_TRUE(sameBytes(back->GetCsmiSasRaidDrvConfig(), disk->GetCsmiSasRaidDrvConfig(), raidDriveRecordSize));
    EXPECT_TRUE(sameBytes(back->GetCsmiPhyEntity(), disk->GetCsmiPhyEntity(), csmiPhyEntitySize));
    EXPECT_TRUE(sameBytes(back->GetCommandFIS(), disk->GetCommandFIS(), fisSize));
    EXPECT_TRUE(sameBytes(back->GetStatusFIS(), disk->GetStatusFIS(), fisSize));
    EXPECT_TRUE(sameBytes(back->GetSCRData(), disk->GetSCRData(), scrSize));
    EXPECT_EQ(back->GetController(), nullptr);

    SataDisk assigned;
    // The cast selects the Persistent overload of the two that Assign has. The target begins with
    // the class word sataDisk, so reading sasDisk afterwards shows that the member was really
    // taken over.
    assigned.Assign(static_cast<const Persistent&>(*disk));
    EXPECT_EQ(assigned.GetDeviceClass(), "sasDisk");
    EXPECT_EQ(assigned.GetController(), nullptr);
    // A plain IDE disk has no class word of this kind to give, so assigning one must leave the
    // earlier sasDisk in place.
    IdeDisk other("ideDisk", false);
    assigned.Assign(static_cast<const Persistent&>(other));
    EXPECT_EQ(assigned.GetDeviceClass(), "sasDisk");
}

// A count no stream of this class holds is refused whole: nothing is written past the array.
TEST(SataDisk, CountsPastTheArraysRefuseTheStream) {
    std::unique_ptr<SataDisk> disk = fullDisk(nullptr);
    optstream out;
    disk->Serialize(out, true, 0);
    const Bytes bytes(out.buffer().begin(), out.buffer().end());
    optstream head;
    // The qualified call writes the base part alone. Its length is where this class's own data
    // begins, and the first thing there is the count of the identify data.
    disk->IdeDisk::Serialize(head, true, 0);
    // From the end: command FIS, status FIS and SCR data, each a count and its bytes.
    const struct {
        const char* what;
        std::size_t countAt;
        std::uint64_t stored;
    } cases[] = {
        {"identify data", head.buffer().size(), 512},
        {"command FIS", bytes.size() - 70, 20},
        {"status FIS", bytes.size() - 42, 20},
        {"SCR data", bytes.size() - 14, 6},
    };
    {
        // The undamaged stream must load first; otherwise the exceptions expected below could come
        // from something other than the changed count.
        iptstream in(out.buffer(), iptstream::memory);
        SataDisk whole;
        EXPECT_NO_THROW(whole.Serialize(in, false, 0));
    }
    for (const auto& c : cases) {
        std::uint64_t stored = 0;
        std::memcpy(&stored, &bytes[c.countAt], 8);
        // Offsets from the end follow from an 8-byte count before each array: SCR data takes 8 + 6
        // = 14 bytes, the status FIS 8 + 20 more, which makes 42, and the command FIS another 28,
        // which makes 70. Finding the expected count there proves the offset before anything is
        // overwritten, so a change of the stream's layout fails here.
        ASSERT_EQ(stored, c.stored) << c.what;
        Bytes damaged = bytes;
        // One more than the array holds is the smallest count that must be refused: 513, 21 or 7.
        // The bytes behind it are unchanged.
        const std::uint64_t larger = c.stored + 1;
        std::memcpy(&damaged[c.countAt], &larger, 8);
        iptstream in(std::string(damaged.begin(), damaged.end()), iptstream::memory);
        SataDisk target;
        EXPECT_THROW(target.Serialize(in, false, 0), std::exception) << c.what;
    }
}

TEST(SataDiskPage, ACsmiDiskNamesItselfFromItsRecord) {
    const struct {
        const char* name;
        std::uint32_t megabytes;
        std::string firmware;
        const char* caption;
        const char* capacity;
    } cases[] = {
        {"sataDisk", 476940, "FW01", "SATA Hard Disk 2, Controller Slot 3", "476.94 Gbytes"},
        {"sasDisk", 0, "ABCDEFGH", "SAS Hard Drive 2, Controller Slot 3", "Media Not Installed"},
        {"sataDisk", 999, "  01  ", "SATA Hard Disk 2, Controller Slot 3", "999.00 Mbytes"},
        {"sataDisk", 1000, "1", "SATA Hard Disk 2, Controller Slot 3", "1.00 Gbytes"},
    };
    // Capacity is decimal: 476940 megabytes divided by 1000 gives 476.94 Gbytes. The unit changes
    // at exactly 1000, so 999 is still shown in Mbytes, and 0 is reported as missing media. All
    // four records have an ATA model, yet the sasDisk case gets the SAS caption, so the caption
    // follows the class word and not the model.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.capacity);
        // The serial field right after an 8-character firmware is not part of it.
        CsmiDisk d(c.name, record(c.megabytes, "  ATA     OSTREL SATA500  ", c.firmware, "SERIAL"));
        sataDrivePathCounter = 1;
        // The caption counter is raised before use, so 1 here gives disk number 2. Without the
        // reset each pass of the loop would get a higher number.
        sataDiskCaptionCounter = 1;
        XmlObject element("<device/>");
        d.disk.DoID(element, false);
        EXPECT_EQ(element.getAttribute("class"), c.name);
        EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
        // Blanks are trimmed at both ends of the model only; the run of blanks inside it is kept.
        EXPECT_EQ(propertyValueOf(element, "Model"), "ATA     OSTREL SATA500");
        EXPECT_EQ(propertyValueOf(element, "Firmware"), trimString(c.firmware));
        EXPECT_EQ(element.getAttribute("caption"), c.caption);
        EXPECT_EQ(d.disk.GetCaption(), c.caption);
        EXPECT_EQ(propertyValueOf(element, "capacity"), c.capacity);
        EXPECT_EQ(element.getAttribute("description"), "ATA     OSTREL SATA500");
        EXPECT_EQ(d.disk.GetDrivePath(), "/dev/sda1");
        // The placeholder path opens nothing, so the disk counts as in use: no writing tests, no
        // self-test times.
        const std::vector<std::string> tests = offered({"SeqReadTest", "RandReadTest", "BflyReadTest", "dmaTest",
                                                        "CheckDRSLogTest"});
        EXPECT_EQ(testNames(d.disk), tests);
        EXPECT_EQ(children(element), withTests({"Model", "Firmware", "capacity"}, tests, {"EOSTinfo"}));
        EXPECT_EQ(propertyValueOf(element, "EOSTinfo"), "Not Supported");
    }
}

TEST(SataDiskPage, ACsmiDiskWithoutAControllerNamesNoSlot) {
    csmitest::CsmiRaidFixture f;
    SataDisk disk("sataDisk");
    disk.SetCsmiSataDisk(true);
    Bytes r = record(476940, "OSTREL SATA500");
    disk.SetCsmiSasRaidDrvConfig(r.data(), r.size());
    // The counter goes from 0 to 1, and with no controller set the caption ends after that number.
    sataDiskCaptionCounter = 0;
    XmlObject element("<device/>");
    disk.DoID(element, false);
    EXPECT_EQ(element.getAttribute("caption"), "SATA Hard Disk 1");
}

TEST(SataDiskPage, DrivePathsNumberedForTheProcess) {
    csmitest::CsmiRaidFixture f;
    sataDrivePathCounter = 1;
    SataDisk disk("sataDisk");
    disk.SetCsmiSataDisk(true);
    // Thirteen pages of the same disk are built, and each takes a new path two numbers after the
    // last: 1, 3, 5 and so on up to 25.
    for (int n = 1; n <= 25; n += 2) {
        XmlObject element("<device/>");
        disk.DoID(element, false);
        EXPECT_EQ(disk.GetDrivePath(), "/dev/sda" + std::to_string(n));
        EXPECT_FALSE(platform::openDevice(disk.GetDrivePath()));
    }
    // The numbers have run out by now, so a path set by hand survives the page instead of being
    // replaced.
    disk.SetDrivePath("/dev/sda40");
    XmlObject element("<device/>");
    disk.DoID(element, false);
    EXPECT_EQ(disk.GetDrivePath(), "/dev/sda40");
    // Repeating the page adds no test twice.
    std::vector<std::string> names = testNames(disk);
    // Sorting brings equal names together, which adjacent_find needs, as it compares neighbours
    // only.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// A disk not marked as a CSMI disk identifies itself through its drive path, as an IDE disk does.
TEST(SataDiskPage, ADiskOfItsOwnDrivePath) {
    storageiotest::AtaIoFixture f(storageiotest::ataDrives("short='2' extended='30' conveyance='5' capability='0x7b'"));
    // No drive path is chosen any more: the disk keeps the machine's.
    sataDrivePathCounter = 26;
    sataDiskCaptionCounter = 4;
    SataDisk disk("sataDisk");
    disk.SetDrivePath(storageiotest::diskPath);
    disk.SetBlockSize(512);
    XmlObject element("<device/>");
    disk.DoID(element, false);
    EXPECT_EQ(propertyValueOf(element, "Model"), "OSTREL SATA 1TB 7200");
    EXPECT_EQ(propertyValueOf(element, "SerialNumber"), "OS1T01");
    EXPECT_EQ(propertyValueOf(element, "Firmware"), "OS04");
    // The expected text is computed from the identify data the disk kept, so this also ties the
    // stored block to the page.
    EXPECT_EQ(propertyValueOf(element, "DCO_size"), identifyfacts::AddressableSize(disk.SataIdentifyData()));
    EXPECT_EQ(element.getAttribute("caption"), "SATA Hard Disk 5");
    EXPECT_EQ(propertyValueOf(element, "capacity"), ideCapacityText(f.disk().blocks * 512));
    EXPECT_EQ(disk.SataExtendedSelfTestTime(), 30u);
    EXPECT_EQ(disk.SataConveyanceSelfTestTime(), 5u);
    // The IDE disk part's own time stays 0: the DRS test is for the catalog only.
    EXPECT_EQ(disk.GetExtendedSelfTestTime(), 0u);
    std::vector<std::string> tests = allRows();
    // The DRS row belongs to the catalog entry only. The name has to be in the table, because
    // erasing the end iterator is undefined.
    tests.erase(std::find(tests.begin(), tests.end(), "ideDRS"));
    tests = offered(tests);
    EXPECT_EQ(testNames(disk), tests);
    EXPECT_EQ(propertyValueOf(element, "EOSTinfo"), "expected test time in minutes: 30");
    EXPECT_EQ(propertyValueOf(element, "udmasuprtd"), "UDMA mode 6 and below are supported");
    EXPECT_NE(propertyValueOf(element, "udmaenable"), "<none>");
    EXPECT_EQ(propertyValueOf(element, "smartsuprtd"), "Supported");
    EXPECT_EQ(propertyValueOf(element, "hddposition"), "connector is unknown");
    EXPECT_EQ(element.getAttribute("description"), "OSTREL SATA 1TB 7200 at connector is unknown");
    // Order counts here: the drive's identity and capacity come first, then the tests, then the
    // self-test, UDMA, SMART and position properties.
    EXPECT_EQ(children(element),
              withTests({"Model", "SerialNumber", "Firmware", "DCO_size", "capacity"}, tests,
                        {"EOSTinfo", "udmasuprtd", "udmaenable", "smartsuprtd", "smartenable", "hddposition"}));
}

TEST(SataDiskPage, ADiskWhoseIdentifyFails) {
    storageiotest::AtaIoFixture f;
    sataDrivePathCounter = 26;
    sataDiskCaptionCounter = 0;
    SataDisk disk("sataDisk");
    disk.SetDrivePath(storageiotest::missingPath);
    disk.SetBlockSize(512);
    XmlObject element("<device/>");
    // A failed identify does not stop the page. The caption is still numbered and the read tests
    // are still offered, while a capacity of zero is written as 0.00 Mbytes, unlike the
    // missing-media text a CSMI record gives.
    disk.DoID(element, false);
    for (const char* name : {"Model", "SerialNumber", "Firmware", "DCO_size", "udmaenable", "smartenable"})
        EXPECT_EQ(propertyValueOf(element, name), "<none>") << name;
    EXPECT_EQ(element.getAttribute("caption"), "SATA Hard Disk 1");
    EXPECT_EQ(propertyValueOf(element, "capacity"), "0.00 Mbytes");
    EXPECT_EQ(propertyValueOf(element, "udmasuprtd"), "Not Supported");
    EXPECT_EQ(propertyValueOf(element, "smartsuprtd"), "Not Supported");
    // The model is empty, so the description starts with the blank that normally separates it from
    // the position.
    EXPECT_EQ(element.getAttribute("description"), " at connector is unknown");
    EXPECT_EQ(testNames(disk), offered({"SeqReadTest", "RandReadTest", "BflyReadTest", "dmaTest", "CheckDRSLogTest"}));
}

TEST(SataDiskPage, TheCatalogEntryListsEveryRow) {
    csmitest::CsmiRaidFixture f;
    sataDrivePathCounter = 1;
    // The current value is remembered rather than reset, since the point is only that a catalog
    // page does not use up a number.
    const int captions = sataDiskCaptionCounter;
    SataDisk disk("sataDisk");
    disk.SetCsmiSataDisk(true);
    disk.SetCaption("kept");
    XmlObject element("<device/>");
    disk.DoID(element, true);
    EXPECT_EQ(element.getAttribute("caption"), "SATA Hard Disk");
    // The catalog caption goes to the element alone; the disk's own caption stays as it was. A
    // drive path is chosen all the same.
    EXPECT_EQ(disk.GetCaption(), "kept");
    EXPECT_EQ(sataDiskCaptionCounter, captions);
    EXPECT_EQ(disk.GetDrivePath(), "/dev/sda1");
    EXPECT_EQ(testNames(disk), offered(allRows()));
    // No property is written for the catalog, so the tests are the element's only children.
    EXPECT_EQ(children(element), withTests({}, offered(allRows()), {}));
}

// On a host tree every path is a host drive's: in use, and a placeholder names no node even where the
// block layer has a disk of that name.
TEST(SataDiskPage, OnAHostTreeThePlaceholderPathsOpenNothing) {
    storageiotest::Installed installed;
    testsupport::TempWriteDir write;
    auto host = std::make_shared<platform::MachineStorage>();
    host->host = true;
    host->sysfs = write.file("sys");
    host->dev = write.file("dev");
    std::filesystem::create_directories(host->sysfs + "/block/sda/sda1");
    std::filesystem::create_directories(host->dev);
    // Both nodes exist as readable files, so a failed open below cannot be put down to a missing
    // file.
    for (const char* node : {"sda", "sda1"}) std::ofstream(host->dev + "/" + node) << "data";
    platform::setMachineStorage(host);
    sataDrivePathCounter = 1;
    SataDisk disk("sataDisk");
    disk.SetCsmiSataDisk(true);
    XmlObject element("<device/>");
    disk.DoID(element, false);
    EXPECT_EQ(disk.GetDrivePath(), "/dev/sda1");
    EXPECT_FALSE(platform::openDevice("/dev/sda1"));
    EXPECT_FALSE(platform::openDevice(host->dev + "/sda1"));
    EXPECT_EQ(testNames(disk), offered({"SeqReadTest", "RandReadTest", "BflyReadTest", "dmaTest", "CheckDRSLogTest"}));
    // The machine description is process-wide and points into the temporary directory, so it is
    // dropped before that directory goes out of scope.
    platform::setMachineStorage(nullptr);
}

}  // namespace
