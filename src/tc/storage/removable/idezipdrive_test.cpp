/*
 * Checks what a Zip drive reports about itself, first on a small fixture and then as discovery
 * finds it in a described machine. The fixture tests change the simulated device between calls to
 * show which values are remembered and which are read again. Model and firmware survive a device
 * that stops answering, while capacity and readiness follow the disk. The machine test repeats
 * this with identify and capacity failing separately.
 */
#include "tc/storage/removable/idezipdrive.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/removable/removablemachine_fixture.h"

namespace {

std::string property(XmlObject& element, const std::string& name) {
    // The first match wins. A missing property gives a text of its own, so it can't be mistaken
    // for one that is present but empty.
    for (XmlObject* child : element.findChildren("property"))
        if (child->getAttribute("name") == name) return child->getAttribute("value");
    return "<none>";
}

// The Zip drive of the tests: the ATAPI drive of the small tree at its own path, 512-byte blocks.
std::unique_ptr<IdeZipDrive> zipOnFixture(storageiotest::AtaIoFixture& f, std::uint64_t blocks) {
    // Size and block size are set on the simulated device, which belongs to the fixture, so the
    // fixture must outlive the requests of the returned drive.
    f.dvd().blocks = blocks;
    f.dvd().blockSize = 512;
    auto zip = std::make_unique<IdeZipDrive>("IdeZipDrive1");
    zip->SetDrivePath(storageiotest::cdromPath);
    zip->SetBlockSize(512);
    return zip;
}

}  // namespace

TEST(IdeZipDrive, CatalogHasNoPropertyNorRequest) {
    storageiotest::AtaIoFixture f;
    // With no identify data to give, a request would fail and leave placeholder texts behind.
    f.dvd().ata = nullptr;
    IdeZipDrive prototype("IdeZipDrive");
    XmlObject element("<device/>");
    prototype.DoID(element, true);
    EXPECT_EQ(element.getAttribute("class"), "IdeZipDrive");
    EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
    EXPECT_EQ(element.getAttribute("caption"), "Zip Drive");
    EXPECT_TRUE(element.findChildren("property").empty());
    // Still empty, which shows that no identify was tried: a refused one would have stored "Zip
    // Drive" here.
    EXPECT_EQ(prototype.GetModel(), "");
    std::vector<std::string> names;
    // The leading colons are needed: inside a TEST body, plain Test means the base class of
    // GoogleTest.
    for (const ::Test* test : prototype.GetTests()) names.push_back(test->GetName());
    // A minimum and not an exact count, because the eject test is listed only when it can be made.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "SeqReadTest");
    EXPECT_EQ(names[1], "SeqRwrcTest");
    EXPECT_EQ(element.findChildren("test").size(), names.size());
}

TEST(IdeZipDrive, IdentifyOnceCapacityAndRestore) {
    storageiotest::AtaIoFixture f;
    auto zip = zipOnFixture(f, 196608);
    XmlObject element("<device/>");
    zip->DoID(element, false);
    EXPECT_EQ(property(element, "Model"), "OSTREL DVD-ROM DV-28S");
    EXPECT_EQ(property(element, "Firmware"), "1.B0");
    // 196608 blocks of 512 bytes are 100,663,296 bytes, shown in decimal megabytes.
    EXPECT_EQ(property(element, "capacity"), "100.66 Mbytes");
    EXPECT_TRUE(zip->IsUnitReady());

    // Read once: a drive that stops answering keeps its texts.
    f.dvd().ata = nullptr;
    XmlObject again("<device/>");
    zip->DoID(again, false);
    EXPECT_EQ(property(again, "Firmware"), "1.B0");

    // Restored: the model stays, the firmware is read again (here: the request fails).
    std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(*zip);
    auto* restored = dynamic_cast<IdeZipDrive*>(owned.get());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetModel(), "OSTREL DVD-ROM DV-28S");
    // Empty because only the model travels in the stream.
    EXPECT_EQ(restored->GetFirmware(), "");
    XmlObject after("<device/>");
    restored->DoID(after, false);
    // One identify request fills both texts, so its failure also replaces the model that had been
    // restored.
    EXPECT_EQ(property(after, "Model"), "Zip Drive");
    EXPECT_EQ(property(after, "Firmware"), "Unknown");
    std::unique_ptr<IdeZipDrive> copy(zip->Clone());
    // A clone takes just the block part, even from a drive whose texts are already filled.
    EXPECT_EQ(copy->GetModel(), "");

    // Only the disk goes; the same drive object must now report a capacity of 0 as missing media
    // and stop being ready.
    f.dvd().mediaPresent = false;
    XmlObject empty("<device/>");
    zip->DoID(empty, false);
    EXPECT_EQ(property(empty, "capacity"), "Media Not Installed");
    EXPECT_FALSE(zip->IsUnitReady());
}

// The megabytes are divided in double and only then held in single precision: divided in single
// precision, 8,594,999,808 bytes show 8.59 and 13,724,999,168 show 13.73.
TEST(IdeZipDrive, TheCapacityIsDividedInDoubleBeforeItIsHeldInSinglePrecision) {
    const struct {
        std::uint64_t blocks;
        // Near 8595 single precision steps by about 0.001. 8594.999808 megabytes are held as 8595,
        // hence 8.60, while 13724.999168 are held just below 13725, hence 13.72. The last case is
        // exactly 1,000,000,000 bytes and must already be shown in gigabytes.
        const char* capacity;
    } cases[] = {{16787109, "8.60 Gbytes"}, {26806639, "13.72 Gbytes"}, {1953125, "1.00 Gbytes"}};
    for (const auto& c : cases) {
        // A new fixture and drive for each size, so nothing is carried over from the case before.
        storageiotest::AtaIoFixture f;
        auto zip = zipOnFixture(f, c.blocks);
        XmlObject element("<device/>");
        zip->DoID(element, false);
        EXPECT_EQ(property(element, "capacity"), c.capacity) << c.blocks;
    }
}

namespace {

// The Zip drive of the described machine as discovery makes it, with its element.
struct FoundZip {
    removabletest::CurrentComponent current;
    std::map<std::string, XmlObject> elements;
    // Points into the component above, so it is valid only as long as this object lives.
    IdeZipDrive* drive = nullptr;
    FoundZip() {
        elements = removabletest::RemovableMachine::discover(current.component, platform::guidDevclassDiskDrive,
                                                             platform::guidDevinterfaceDisk);
        const std::vector<IdeZipDrive*> drives = removabletest::drivesOf<IdeZipDrive>(current.component);
        // Stays null when discovery finds none or several, which the test checks before using it.
        if (drives.size() == 1) drive = drives[0];
    }
};

}  // namespace

// Discovery finds the Zip drive on the secondary channel; its own answers name and size it, and a
// refused identify or capacity gives the placeholders and no readiness.
TEST(IdeZipDrive, TheDescribedDriveIsFoundIdentifiedAndSized) {
    // The exact text in the machine description that the edits below replace; it has to match for
    // them to apply.
    const std::string ata = "<ata identifyFile=\"zip.id\"/>";
    const struct Case {
        const char* what;
        std::vector<removabletest::Edit> edits;
        const char* model;
        const char* firmware;
        const char* capacity;
        // Follows the capacity and not the identify: the drive that refuses identify is still
        // ready, the one that refuses its capacity is not.
        bool ready;
    } cases[] = {
        {"a 100 MB disk in", {}, "IOMEGA ZIP 100", "14.A", "100.66 Mbytes", true},
        {"identify refused", {{ata, "<ata faults=\"identify\"/>"}}, "Zip Drive", "Unknown", "100.66 Mbytes", true},
        {"READ CAPACITY refused", {{ata, ata + "<fault command=\"0x25\" sense=\"2 3A 0\"/>"}}, "IOMEGA ZIP 100",
         "14.A", "Media Not Installed", false},
        {"no disk", {{"blocks=\"196608\"", "blocks=\"196608\" media=\"absent\""}}, "IOMEGA ZIP 100", "14.A",
         "Media Not Installed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removabletest::RemovableMachine machine(c.edits);
        // Declared after the machine, so it is discovered while the machine exists and destroyed
        // before it.
        FoundZip found;
        ASSERT_NE(found.drive, nullptr);
        EXPECT_EQ(found.drive->GetDrivePath(), "\\\\.\\PHYSICALDRIVE0");
        // The lookup below throws for an unknown name, so presence is checked first.
        ASSERT_EQ(found.elements.count(found.drive->GetName()), 1u);
        XmlObject& element = found.elements.at(found.drive->GetName());
        EXPECT_EQ(element.getAttribute("class"), "IdeZipDrive");
        EXPECT_EQ(property(element, "Model"), c.model);
        EXPECT_EQ(property(element, "Firmware"), c.firmware);
        EXPECT_EQ(property(element, "capacity"), c.capacity);
        std::vector<std::string> names;
        for (const ::Test* test : found.drive->GetTests()) names.push_back(test->GetName());
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], "SeqReadTest");
        EXPECT_EQ(names[1], "SeqRwrcTest");
        EXPECT_EQ(found.drive->IsUnitReady(), c.ready);
    }
}
