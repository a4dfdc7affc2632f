/*
 * Tests the ATA disk's decoders on IDENTIFY buffers made by hand, then its temperature, page, test
 * list, copies and streams against a simulated drive, and finally compares the decoders with
 * hdparm. AtaIoFixture supplies the drive and the device tree; a test edits them and then runs the
 * disk's own code through its usual path. Expected test lists mostly come from one ordered table,
 * reduced to the classes registered in the build. The caption counters are shared by the whole
 * process, so tests compare them with a value taken just before.
 */
#include "tc/storage/ata/idedisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "atadrive.h"
#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "debugcapture.h"
#include "dmidecode.h"
#include "ipmisensors.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/satamodel.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using storagetest::propertyValueOf;
using storagetest::testNames;
using Bytes = std::vector<uint8_t>;

// Words not listed stay 0. Values are stored low byte first, the way identifyfacts::Word reads
// them: {88, 0x203F} puts 3Fh at byte 176 and 20h at byte 177. The index is not checked and must
// be below 256.
Bytes identifyWith(std::initializer_list<std::pair<int, uint16_t>> words) {
    Bytes identify(512, 0);
    for (auto [word, value] : words) {
        identify[2 * word] = static_cast<uint8_t>(value);
        identify[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    return identify;
}

// The disk's rows in order, by class and name: a row is offered once its class is in this build.
const std::pair<const char*, const char*> diskRows[] = {
    {"IdeHddLedBlinkTest", "ideledblinkTest"}, {"AccessTest", "RgnRWRCTest"},      {"AccessTest", "SeqReadTest"},
    {"AccessTest", "RandReadTest"},            {"AccessTest", "BflyReadTest"},     {"AccessTest", "SeqRwrcTest"},
    {"AccessTest", "RandRwrcTest"},            {"AccessTest", "BflyRwrcTest"},     {"PerformanceTest", "PerformanceTest"},
    {"DMA_Test", "dmaTest"},                   {"IDETemperatureTest", "IDETemperatureTest"},
    {"UDMATest", "udmaTest"},                  {"IdeSmartErrTest", "idesmarterrtest"},
    {"SmartEnabledTest", "ideSMARTEnabled"},   {"ShortSelfTest", "ideSOST"},        {"ideCOSTTest", "ideCOST"},
    {"SelfTest", "ideEOST"},                   {"DRSTest", "ideDRS"},               {"CheckDRSLogTest", "CheckDRSLogTest"},
    {"IdeFormatTest", "IdeFormatTest"}};

// `without`: rows the disk at hand does not qualify for.
std::vector<std::string> offeredRows(const std::vector<std::string>& without = {}) {
    // The rows in `without` are matched by test name, not by class, because seven of them share
    // the class AccessTest.
    std::vector<std::string> names;
    for (const auto& [className, name] : diskRows)
        if (findPersistentClass(className) && std::find(without.begin(), without.end(), name) == without.end())
            names.push_back(name);
    return names;
}


// The SATA disk of the small tree: a word 76 that says serial ATA, and a SMART page of its own.
std::string sataDrives(const std::string& smart) {
    // The blanks around the model must be trimmed by the decoder. The sector count is 74706DB0h,
    // the raw value 40 is the temperature (194 is C2h), and 7Fh marks modes 0 to 6 as supported.
    // Word 76 has bits 1 and 2 set, which makes this a serial ATA disk. The argument is pasted
    // into the smart element as further attributes, and may be empty.
    return "<ataDrives>"
           "<identify blob='disk' model='  OSTREL SATA 1TB 7200 ' serial='OS1T01' firmware='OS04'"
           " sectors='1953525168' udma='0x7f' udmaMode='6'><word index='76' value='0x0106'/></identify>"
           "<identify blob='dvd' model='OSTREL DVD-ROM DV-28S' serial='D0001' firmware='1.B0' packet='yes'/>"
           "<smart data='smart' thresholds='thresholds' " +
           smart +
           ">"
           "<attribute id='194' flags='0x0022' value='60' worst='45' raw='40' threshold='0'/>"
           "</smart></ataDrives>";
}

std::unique_ptr<IdeDisk> diskOnFixture(const char* path = storageiotest::diskPath) {
    auto disk = std::make_unique<IdeDisk>("sataDisk", false);
    disk->SetDrivePath(path);
    // Needed for a capacity above 0: with a block size of 0 DoID offers no tests.
    disk->SetBlockSize(512);
    // Replaces the "ideDisk" that the constructor put in.
    disk->SetDeviceClass("sataDisk");
    return disk;
}

// Answers in use whatever the path, so the test decisions can be checked without changing the
// device tree.
struct InUseDisk : IdeDisk {
    using IdeDisk::IdeDisk;
    bool IsDriveInUse() override { return true; }
};

}  // namespace

TEST(IdeDiskFacts, IdentifyWordsBecomeTexts) {
    // The low byte of word 88 gives the supported text and the high byte the selected one, each
    // decoded without regard to the other. So 807Fh selects mode 7 although 6 is the highest
    // supported, and 0303h, with two modes selected, names none.
    struct Case {
        uint16_t word88;
        std::string supported, selected;
    } cases[] = {
        {0x203F, "UDMA mode 5 and below are supported", "Enabled, UDMA mode 5, Speed 100MHZ"},
        {0x003F, "UDMA mode 5 and below are supported", "Not Enabled"},
        {0x0303, "UDMA mode 1 and below are supported", "Enabled, "},
        {0x807F, "UDMA mode 6 and below are supported", "Enabled, UDMA mode 7, Speed 160MHZ"},
        {0x0000, "Not Supported", "Not Enabled"},
        {0x0101, "UDMA mode 0 and below are supported", "Enabled, UDMA mode 0, Speed 16MHZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word88);
        Bytes id = identifyWith({{88, c.word88}});
        EXPECT_EQ(identifyfacts::UltraDmaSupportedText(id.data()), c.supported);
        EXPECT_EQ(identifyfacts::UltraDmaSelectedText(id.data()), c.selected);
    }
    // Word 83 bit 10 chooses the 48-bit count of words 100-103 over words 60-61.
    Bytes big = identifyWith({{83, 0x0400}, {60, 0x5678}, {61, 0x1234}, {100, 0x6DB0}, {101, 0x3A38}, {102, 1}});
    // Word 102 is 1 and word 103 is 0, so the 48-bit count is 1, 3A38h, 6DB0h read from the top.
    EXPECT_EQ(identifyfacts::AddressableSize(big.data()), "0x000000013a386db0");
    // Clears the high byte of word 83, where bit 10 lies, while words 100 to 102 keep their
    // values: the choice must go by the bit and not by whether the long count is filled.
    big[2 * 83 + 1] = 0;
    EXPECT_EQ(identifyfacts::AddressableSize(big.data()), "0x0000000012345678");
    // Word 76: serial ATA when a bit of 0-2 is set, never for FFFFh.
    for (auto [word76, sata] : {std::pair{0x0106, true}, {0x0008, false}, {0xFFFF, false}, {0x0001, true}}) {
        Bytes id = identifyWith({{76, static_cast<uint16_t>(word76)}});
        EXPECT_EQ(IsKnownDriveModel(nullptr, id.data()), sata) << word76;
    }
    // A drive that has SMART with the feature turned off: the two texts come from different words.
    Bytes smart = identifyWith({{82, 1}, {85, 0}});
    EXPECT_EQ(identifyfacts::SmartSupportedText(smart.data()), "Supported");
    EXPECT_EQ(identifyfacts::SmartEnabledText(smart.data()), "Not Enabled");
    // Strings: swapped byte pairs, blanks trimmed; all blanks is empty.
    Bytes text(512, ' ');
    const std::string model = "  OSTREL DISK  ";
    // Byte 54 is the start of word 27, the model. The index i ^ 1 exchanges neighbours, so
    // character 0 goes to byte 55 and character 1 to byte 54.
    for (size_t i = 0; i < model.size(); ++i) text[54 + (i ^ 1)] = static_cast<uint8_t>(model[i]);
    EXPECT_EQ(identifyfacts::Model(text.data()), "OSTREL DISK");
    EXPECT_EQ(identifyfacts::Serial(text.data()), "");
}

TEST(IdeDiskFacts, CapacityAndConnectorTexts) {
    // The case 999999936 is held exactly in single precision, 64 below a thousand million, so it
    // stays under the limit for gigabytes and is then rounded by the format to "1000.00 Mbytes".
    // 512 bytes is 0.000512 megabytes and prints as 0.00.
    struct {
        uint64_t bytes;
        const char* text;
    } capacities[] = {{500107862016ull, "500.11 Gbytes"}, {999999999ull, "1.00 Gbytes"},
                      {512, "0.00 Mbytes"},               {999999936ull, "1000.00 Mbytes"},
                      {0, "0.00 Mbytes"},                 {1000204886016ull, "1000.20 Gbytes"}};
    for (const auto& c : capacities) EXPECT_EQ(ideCapacityText(c.bytes), c.text) << c.bytes;
    // Port 0, target 4 gives 8, the last ordinal there is; port 5, target 2 gives 9, the first
    // without one.
    struct {
        uint8_t port, target;
        const char* text;
    } connectors[] = {{1, 1, "3rd connector on embedded SATA controller"},
                      {0, 0, "0th connector on embedded SATA controller"},
                      {1, 0, "1st connector on embedded SATA controller"},
                      {0, 4, "8th connector on embedded SATA controller"},
                      {5, 2, "connector is unknown on embedded SATA controller"}};
    for (const auto& c : connectors) EXPECT_EQ(sataConnectorText(c.port, c.target), c.text);
}

// Attribute C2h's raw low bytes, the later entry winning; no entry or a bad sum is FFFFh.
TEST(IdeDisk, TemperatureFromTheSmartPage) {
    // The attribute comes from sataDrives, with a raw value of 40.
    storageiotest::AtaIoFixture f(sataDrives("short='2' extended='30' conveyance='5' capability='0x7b'"));
    auto disk = diskOnFixture();
    std::string lines = testsupport::debugOutputOf([&] { EXPECT_EQ(disk->GetTemperature(), 40); });
    EXPECT_NE(lines.find("Temperature of drive is 40 celsius\n\n"), std::string::npos);
    // The greeting is debug output, not the process's standard output.
    EXPECT_EQ(lines.find("Hello from IdeDisk::GetTemperature( )\n"), 0u);

    // A copy: edits to it reach the simulated drive just when it is assigned back to smartData.
    Bytes page = f.ataDisk->smartData;
    // The same layout GetTemperature walks: 12-byte entries from byte 2. The lambda refers to
    // page, so it sees each later edit.
    auto entry = [&](int n) { return page.data() + 2 + 12 * n; };
    // The search has no upper bound and relies on the fixture's page holding attribute C2h.
    int first = 0;
    while (entry(first)[0] != 0xC2) ++first;
    // Puts a second temperature entry after the first. Its low raw byte becomes 2Dh, so 45 shows
    // that the later entry won over the 40 still in the first.
    std::copy_n(entry(first), 12, entry(first + 1));
    entry(first + 1)[5] = 0x2D;
    // The sum must match the edited page again, or the read would be refused and the result would
    // be FFFFh for the wrong reason.
    page[511] = atadrive::checksumByte(page);
    f.ataDisk->smartData = page;
    EXPECT_EQ(disk->GetTemperature(), 45);
    // Flips one bit of the sum and leaves the entries alone, so the refusal can come from nothing
    // else.
    page[511] ^= 1;
    f.ataDisk->smartData = page;
    EXPECT_EQ(disk->GetTemperature(), 0xFFFF);
    // Removes the id from both entries. The sum is then made right again, so this FFFFh means that
    // no entry was found and not that the page was refused.
    entry(first)[0] = entry(first + 1)[0] = 0;
    page[511] = atadrive::checksumByte(page);
    f.ataDisk->smartData = page;
    EXPECT_EQ(disk->GetTemperature(), 0xFFFF);
}

// The catalog prototype lists every row whose class this build holds, in row order, and no property.
TEST(IdeDisk, CatalogListsTheRowsInOrder) {
    // The prototype has no drive path and the test sets up no fixture: the catalog run must work
    // without a drive.
    IdeDisk prototype("ideDisk", false);
    prototype.SetCaption("IDE Hard Disk");
    XmlObject element("<device/>");
    prototype.DoID(element, true);
    EXPECT_EQ(element.getAttribute("class"), "ideDisk");
    EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
    EXPECT_EQ(element.getAttribute("caption"), "IDE Hard Disk");
    EXPECT_TRUE(element.findChildren("property").empty());
    EXPECT_EQ(testNames(prototype), offeredRows());
    // A catalog element gets no children but the tests, so the children's names can be compared
    // with the row list directly, order included.
    std::vector<std::string> listed;
    for (const XmlObject& child : element.getChildren()) listed.push_back(child.getAttribute("name"));
    EXPECT_EQ(listed, offeredRows());
}

// Identification of the SATA disk: identity, temperature, size, capacity, connector, self-test time.
TEST(IdeDisk, IdentificationPageOfASataDisk) {
    // The three times are in minutes; 30 and 5 return below as the extended and conveyance
    // self-test times.
    storageiotest::AtaIoFixture f(sataDrives("short='2' extended='30' conveyance='5' capability='0x7b'"));
    auto disk = diskOnFixture();
    // With an empty caption DoID names the disk itself, from the counter for serial ATA disks.
    disk->SetCaption("");
    const int32_t before = sataDiskCaptionCounter;
    XmlObject element("<device/>");
    const std::string lines = testsupport::debugOutputOf([&] { disk->DoID(element, false); });
    EXPECT_EQ(element.getAttribute("class"), "sataDisk");
    EXPECT_EQ(propertyValueOf(element, "Model"), "OSTREL SATA 1TB 7200");
    EXPECT_EQ(propertyValueOf(element, "SerialNumber"), "OS1T01");
    EXPECT_EQ(propertyValueOf(element, "Firmware"), "OS04");
    EXPECT_EQ(propertyValueOf(element, "temperature"), "40 Degrees Celsius");
    // The fixture's 1953525168 sectors in hexadecimal.
    EXPECT_EQ(propertyValueOf(element, "DCO_size"), "0x0000000074706db0");
    EXPECT_EQ(propertyValueOf(element, "DevicePath"), storageiotest::diskPath);
    // Comes from ReadCapacity on the fixture's small disk and not from IDENTIFY, whose sector
    // count would give 1000.20 Gbytes.
    EXPECT_EQ(propertyValueOf(element, "capacity"), "0.03 Mbytes");
    EXPECT_EQ(propertyValueOf(element, "EOSTinfo"), "expected test time in minutes: 30");
    EXPECT_EQ(propertyValueOf(element, "udmasuprtd"), "UDMA mode 6 and below are supported");
    EXPECT_EQ(propertyValueOf(element, "udmaenable"), "Enabled, UDMA mode 6, Speed 133MHZ");
    EXPECT_EQ(propertyValueOf(element, "smartsuprtd"), "Supported");
    EXPECT_EQ(propertyValueOf(element, "smartenable"), "Enabled");
    // Port 2, target 1 of the tree.
    EXPECT_EQ(propertyValueOf(element, "hddposition"), "4th connector on embedded SATA controller");
    EXPECT_EQ(disk->GetDescription(), "OSTREL SATA 1TB 7200 at 4th connector on embedded SATA controller");
    EXPECT_EQ(sataDiskCaptionCounter, before + 1);
    EXPECT_EQ(disk->GetCaption(), "SATA Hard Disk " + std::to_string(before + 1));
    EXPECT_EQ(disk->GetExtendedSelfTestTime(), 30u);
    EXPECT_EQ(disk->GetConveyanceSelfTestTime(), 5u);
    EXPECT_NE(lines.find("EOST time is 30 minutes\n"), std::string::npos);
    EXPECT_NE(lines.find("IdeDisk::DoID-catalogRequested := false, adding ShortSelfTest(storagexml::ideEOST)\n"),
              std::string::npos);
    // This disk qualifies for each row, so nothing is left out but classes the build does not
    // have.
    EXPECT_EQ(testNames(*disk), offeredRows());
}

// Test decisions: in use, no write test; capacity 0, no test at all; self-test times 0, the lines say so.
TEST(IdeDisk, TestDecisions) {
    // Times of 0 must be treated as self tests the drive does not have.
    storageiotest::AtaIoFixture f(sataDrives("short='0' extended='0' conveyance='0' capability='0x00'"));
    {
        InUseDisk disk("ideDisk", false);
        disk.SetDrivePath(storageiotest::diskPath);
        disk.SetBlockSize(512);
        // A caption of its own, which DoID must keep.
        disk.SetCaption("IDE Hard Disk 9");
        XmlObject element("<device/>");
        const std::string lines = testsupport::debugOutputOf([&] { disk.DoID(element, false); });
        // Missing are the four access tests that write, the format test, and the SMART, self-test
        // and DRS rows that need a self-test time. CheckDRSLogTest stays because AddDrsTests adds
        // it without a condition.
        EXPECT_EQ(testNames(disk), (std::vector<std::string>{"ideledblinkTest", "SeqReadTest", "RandReadTest",
                                                             "BflyReadTest", "PerformanceTest", "dmaTest",
                                                             "IDETemperatureTest", "udmaTest", "CheckDRSLogTest"}));
        EXPECT_EQ(propertyValueOf(element, "EOSTinfo"), "Not Supported");
        EXPECT_NE(lines.find("IdeDisk::DoID-catalogRequested := false, EOSTTime := 0\n"), std::string::npos);
        EXPECT_NE(lines.find("IdeDisk::DoID-catalogRequested := false, COSTTime := 0\n"), std::string::npos);
        EXPECT_EQ(disk.GetCaption(), "IDE Hard Disk 9");
    }
    {
        auto disk = diskOnFixture();
        // The drive answers as usual, but a block size of 0 makes the capacity 0, which alone must
        // stop the test list.
        disk->SetBlockSize(0);
        XmlObject element("<device/>");
        disk->DoID(element, false);
        EXPECT_EQ(propertyValueOf(element, "capacity"), "0.00 Mbytes");
        EXPECT_TRUE(disk->GetTests().empty());
    }
}

// The USB bridge refuses IDENTIFY: no identity or temperature, caption and description kept, tests
// still made; the IDE counter still moves.
TEST(UsbIdeDisk, ABridgeWithoutIdentifyKeepsItsCaptionAndGetsTests) {
    storageiotest::AtaIoFixture f;
    // Set before the fixture is installed again and before the disk is asked anything.
    f.ataDisk->identifyAborted = true;
    f.install();
    UsbIdeDisk disk("usbDisk1", false);
    disk.SetDrivePath(storageiotest::diskPath);
    disk.SetBlockSize(512);
    disk.SetCaption("USB Drive 1");
    disk.SetDescription("USB bridge");
    // The counter for IDE disks is the one to watch: without IDENTIFY data the disk does not count
    // as serial ATA.
    const int32_t before = ideDiskCaptionCounter;
    XmlObject element("<device/>");
    disk.DoID(element, false);
    EXPECT_EQ(element.getAttribute("class"), "usbDisk");
    for (const char* name : {"Model", "SerialNumber", "Firmware", "temperature", "DCO_size"})
        EXPECT_EQ(propertyValueOf(element, name), "<none>") << name;
    // Written even without IDENTIFY, from the cleared buffer, while the current setting is left
    // out.
    EXPECT_EQ(propertyValueOf(element, "udmasuprtd"), "Not Supported");
    EXPECT_EQ(propertyValueOf(element, "udmaenable"), "<none>");
    EXPECT_EQ(disk.GetCaption(), "USB Drive 1");
    EXPECT_EQ(ideDiskCaptionCounter, before + 1);
    // Not serial ATA: port 2, target 1 of the tree read as the parallel bus's names.
    EXPECT_EQ(propertyValueOf(element, "eightypincable"), "80 pin");
    EXPECT_EQ(propertyValueOf(element, "hddposition"), "Secondary/Slave");
    // The model is empty, so the text starts with the blank before "at", and it has replaced "USB
    // bridge".
    EXPECT_EQ(disk.GetDescription(), " at Secondary/Slave");
    // No IDENTIFY: no Ultra DMA, no self-test times, so no SMART or self-test rows.
    EXPECT_EQ(testNames(disk), offeredRows({"udmaTest", "idesmarterrtest", "ideSMARTEnabled", "ideSOST", "ideCOST",
                                            "ideEOST", "ideDRS"}));
}

// Every member streams and copies; the class comes back as itself; a count other than 512 is refused.
TEST(IdeDisk, CopiesAndStreamsEveryMember) {
    storageiotest::AtaIoFixture f(sataDrives("short='2' extended='30' conveyance='5' capability='0x7b'"));
    for (bool usb : {false, true}) {
        std::unique_ptr<IdeDisk> disk(usb ? new UsbIdeDisk("usbDisk1", false) : new IdeDisk("ideDisk1", false));
        disk->SetDrivePath(storageiotest::diskPath);
        disk->SetBlockSize(512);
        // Stored in both kinds of disk, but UsbIdeDisk overrides GetDeviceClass and does not
        // report it.
        disk->SetDeviceClassWord("sataDisk");
        XmlObject element("<device/>");
        // Fills the IDENTIFY data, the times and the tests, so the comparisons below work on
        // values that differ from the defaults.
        disk->DoID(element, false);
        // The USB disk keeps its own class in the discovery XML whatever word discovery set.
        EXPECT_EQ(element.getAttribute("class"), usb ? "usbDisk" : "sataDisk");
        std::unique_ptr<IdeDisk> copy(disk->Clone());
        EXPECT_TRUE(std::equal(copy->IdentifyData(), copy->IdentifyData() + 512, disk->IdentifyData()));
        EXPECT_EQ(copy->GetExtendedSelfTestTime(), 30u);

        std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(*disk);
        // A view of the object that owned keeps alive; it must not be deleted through this
        // pointer.
        auto* restored = dynamic_cast<IdeDisk*>(owned.get());
        ASSERT_NE(restored, nullptr);
        EXPECT_STREQ(restored->GetClassName(), usb ? "UsbIdeDisk" : "IdeDisk");
        EXPECT_EQ(restored->GetDeviceClass(), usb ? "usbDisk" : "sataDisk");
        EXPECT_TRUE(std::equal(restored->IdentifyData(), restored->IdentifyData() + 512, disk->IdentifyData()));
        EXPECT_EQ(restored->GetExtendedSelfTestTime(), 30u);
        EXPECT_EQ(restored->GetConveyanceSelfTestTime(), 5u);
        // The tests travel in the stream with the disk.
        EXPECT_EQ(restored->GetTests().size(), offeredRows().size());
    }
    IdeDisk disk("ideDisk1", false);
    optstream out;
    disk.Serialize(out, true, 0);
    std::vector<uint8_t> bytes(out.buffer().begin(), out.buffer().end());
    optstream head;
    // Writes the base class's part alone; the qualified name bypasses the override. Its length is
    // therefore the offset at which IdeDisk's byte count begins.
    static_cast<IdeBlockDevice&>(disk).IdeBlockDevice::Serialize(head, true, 0);
    const size_t countAt = head.buffer().size();
    // 512 is 0200h and stored low byte first, so its second byte is 02h. The assertion shows that
    // the offset is right before the byte is changed.
    ASSERT_EQ(bytes[countAt + 1], 0x02);
    bytes[countAt + 1] = 0x04;  // 1024 bytes
    iptstream in(std::string(bytes.begin(), bytes.end()), iptstream::memory);
    IdeDisk target;
    EXPECT_THROW(target.Serialize(in, false, 0), std::exception);
}

// The facts of the 512 bytes agree with hdparm's reading of them.
TEST(IdeDisk, IdentifyFactsAgreeWithHdparm) {
    const auto blobs = atadrive::buildFromXml(sataDrives(""));
    const Bytes& id = blobs.at("disk");
    testsupport::TempDir dir("idedisk");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // hdparm opens it.
    std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(id);
    const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
    auto line = [&](const std::string& key) {
        const size_t at = out.find(key);
        if (at == std::string::npos) return std::string("<none>");
        const size_t end = out.find('\n', at);
        return trimString(out.substr(at + key.size(), end - at - key.size()));
    };
    EXPECT_EQ(line("Model Number:"), identifyfacts::Model(id.data()));
    EXPECT_EQ(line("Serial Number:"), identifyfacts::Serial(id.data()));
    EXPECT_EQ(line("Firmware Revision:"), identifyfacts::Firmware(id.data()));
    // hdparm gives the 48-bit count in decimal; ours is the same number in hexadecimal.
    EXPECT_EQ(std::stoull(line("LBA48  user addressable sectors:")),
              std::stoull(identifyfacts::AddressableSize(id.data()), nullptr, 16));
    EXPECT_NE(out.find("SMART feature set"), std::string::npos) << out;
    // hdparm puts a star before the mode in use, so this checks the selected mode and not just a
    // supported one.
    EXPECT_NE(out.find("*udma6"), std::string::npos) << out;
    EXPECT_NE(out.find("SATA"), std::string::npos) << out;
    EXPECT_TRUE(IsKnownDriveModel(nullptr, id.data()));
}

// The IDENTIFY blobs of testdata/identify (sound, damaged and edge ones the disk answers) as the facts read
// what the drive answers and as hdparm --Istdin reads the blob's words: model, serial, firmware and the
// addressable sectors. Where the two differ by design is listed in testdata/hdparm-differences.txt
// ("blob|field|ours|hdparm's"); a new difference fails, and so does a listed one that is gone.
TEST(IdeDisk, DamagedAndEdgeIdentifyDataReadAsHdparmReadsIt) {
    if (!dmidecode::installed("hdparm")) GTEST_SKIP() << "hdparm is not installed (scripts/setup installs it)";
    const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/src/tc/storage/ata/testdata";
    const std::vector<std::string> blobs = testsupport::sortedFileNames(dir + "/identify");
    // Guards against a pass with nothing compared, as when the directory is empty.
    ASSERT_GE(blobs.size(), 5u);
    std::set<std::string> found;
    for (const std::string& name : blobs) {
        SCOPED_TRACE(name);
        const std::string raw = testsupport::readTextFile(dir + "/identify/" + name);
        storageiotest::AtaIoFixture f;
        // The blob goes to the drive at its own length, which may not be 512 bytes; the drive's
        // answer decides what the facts get to see.
        f.ataDisk->identify.assign(raw.begin(), raw.end());
        Bytes id(512, 0);
        // The defaults stand when the drive gives no IDENTIFY data. They match the "none" used for
        // lines hdparm does not print, so both sides having nothing is no difference.
        std::map<std::string, std::string> ours = {
            {"model", "none"}, {"serial", "none"}, {"firmware", "none"}, {"sectors", "none"}};
        if (ataio::IdeSmartIdentify(storageiotest::diskPath, id.data())) {
            ours = {{"model", identifyfacts::Model(id.data())},
                    {"serial", identifyfacts::Serial(id.data())},
                    {"firmware", identifyfacts::Firmware(id.data())},
                    {"sectors", std::to_string(std::stoull(identifyfacts::AddressableSize(id.data()), nullptr, 16))}};
        }
        // hdparm takes the words the blob holds.
        std::string words;
        // Words are printed low byte first in the blob, so 3Fh 20h becomes "203f". An odd last
        // byte is dropped. The casts to unsigned keep bytes from 80h up from being sign-extended.
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            words += formatString("%04x ", static_cast<unsigned>(static_cast<std::uint8_t>(raw[i]) |
                                                                 static_cast<std::uint8_t>(raw[i + 1]) << 8));
        testsupport::TempDir tmp("idedisk");
        std::ofstream(tmp.path + "/id.txt") << words << "\n";
        const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + tmp.path + "/id.txt'"});
        auto line = [&](const std::string& key) {
            const size_t at = out.find(key);
            if (at == std::string::npos) return std::string("none");
            const size_t end = out.find('\n', at);
            return trimString(out.substr(at + key.size(), end - at - key.size()));
        };
        // Takes the 48-bit count first and falls back to the 28-bit one, as AddressableSize does.
        std::string sectors = line("LBA48  user addressable sectors:");
        if (sectors == "none") sectors = line("LBA    user addressable sectors:");
        const std::map<std::string, std::string> theirs = {{"model", line("Model Number:")},
                                                           {"serial", line("Serial Number:")},
                                                           {"firmware", line("Firmware Revision:")},
                                                           {"sectors", sectors}};
        // Both maps have the same four keys, so at() finds each field. The entry has the form of
        // the lines in the list file.
        for (const auto& [field, value] : ours)
            if (value != theirs.at(field)) found.insert(name + "|" + field + "|" + value + "|" + theirs.at(field));
    }
    // Compares whole sets, so an unlisted difference and a listed one that no longer occurs both
    // fail.
    EXPECT_EQ(found, ipmisensors::listedDifferences(dir + "/hdparm-differences.txt"));
}

// Only the machine's own device names count as free: host trees and unknown paths (a partition name
// of this host) are in use.
TEST(IdeDisk, InUseQuery) {
    storageiotest::AtaIoFixture f;
    EXPECT_FALSE(ataio::isDriveInUse(storageiotest::diskPath));
    EXPECT_TRUE(ataio::isDriveInUse("/dev/sda1"));
    EXPECT_TRUE(ataio::isDriveInUse(storageiotest::missingPath));
    // The same path that was free above must now be in use, which shows that the answer follows
    // the device tree and not just the name.
    f.tree->host = true;
    f.install();
    EXPECT_TRUE(ataio::isDriveInUse(storageiotest::diskPath));
}
