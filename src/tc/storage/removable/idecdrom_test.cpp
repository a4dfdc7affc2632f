/*
 * Checks what an IdeCdrom reports about an optical drive: its identification page, test list,
 * type, medium, readiness and stream form. The early tests script one fixture drive and change its
 * answers in place, while the legacy-channel tests build a described machine, edit the description
 * to inject faults, and then run discovery or open a drive path. Expected DMA texts and sense
 * readings are partly derived from hdparm and sg_decode_sense, so those checks depend on the tools
 * being installed. The tests share the global g_opticalDriveCount, which selects the numbered
 * CDROM path, so a test that depends on it sets it first.
 */
#include "tc/storage/removable/idecdrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/removable/removablemachine_fixture.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A feature list: the header with the current profile, the Profile List (or another first feature).
Bytes configuration(std::vector<std::uint16_t> profiles, std::uint16_t current = 0, std::uint16_t firstFeature = 0) {
    // Builds 8 header bytes, 4 bytes of feature head and 4 bytes per profile, with 16-bit values
    // high byte first. For example, configuration({0x10, 0x08}, 0x10) gives 20 bytes, with 00 10
    // at offsets 6 and 7 and the first profile flagged as current. The header's leading length
    // bytes stay zero.
    Bytes c(8, 0);
    c[6] = static_cast<std::uint8_t>(current >> 8);
    c[7] = static_cast<std::uint8_t>(current);
    // The last byte is the length of the profile entries alone, four for each, so it holds at most
    // 63 profiles before the cast would wrap.
    Bytes feature = {static_cast<std::uint8_t>(firstFeature >> 8), static_cast<std::uint8_t>(firstFeature), 0x03,
                     static_cast<std::uint8_t>(4 * profiles.size())};
    // A profile is flagged current when it equals the header's value. A current value that is not
    // in the list therefore flags nothing, which lets a test make header and list disagree.
    for (std::uint16_t p : profiles)
        feature.insert(feature.end(), {static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                                       static_cast<std::uint8_t>(p == current), 0});
    c.insert(c.end(), feature.begin(), feature.end());
    return c;
}

// Returns a drive that has not been identified yet. The tests call DoID or a query themselves,
// after they have set the fixture's answers.
std::unique_ptr<IdeCdrom> driveOnFixture(const char* path = storageiotest::cdromPath) {
    auto drive = std::make_unique<IdeCdrom>("cdrom1");
    drive->SetDrivePath(path);
    drive->SetBlockSize(2048);
    drive->SetDescription("OSTREL DVD-ROM DV-28S");
    return drive;
}

std::string property(XmlObject& element, const std::string& name) {
    for (XmlObject* child : element.findChildren("property"))
        if (child->getAttribute("name") == name) return child->getAttribute("value");
    return "<none>";
}

std::vector<std::string> testNames(const Device& device) {
    std::vector<std::string> names;
    for (const Test* test : device.GetTests()) names.push_back(test->GetName());
    return names;
}

// The tests in list order whose classes this build holds.
std::vector<std::string> builtOf(std::initializer_list<std::pair<const char*, const char*>> rows) {
    // The class name serves only as a filter and the second string is what the device reports. One
    // class may appear in several rows, as CdromAccessTest does, and then all of its rows stay or
    // go together.
    std::vector<std::string> names;
    for (auto [className, name] : rows)
        if (findPersistentClass(className)) names.push_back(name);
    return names;
}

using storageiotest::InDirectory;

}  // namespace

// The low byte of word 63 holds the supported modes, one bit for each, and the high byte the
// selected mode. In 0x0409 the low byte 09h has bit 3 set, which gives "Unknown", and the high
// byte 04h is bit 2, so mode 2. In 0x0307 the high byte 03h marks two modes at once, so the
// selection is "Unknown".
TEST(IdeCdromFacts, DmaCapacityTexts) {
    struct Case {
        std::uint16_t word63;
        std::string supported, selected;
    } cases[] = {
        {0x0003, "Multiword DMA mode 1 and below are supported", "Multiword DMA is not enabled"},
        {0x0409, "Unknown and below are supported", "Enabled, Multiword DMA mode 2"},
        {0x0101, "Multiword DMA mode 0 and below are supported", "Enabled, Multiword DMA mode 0"},
        {0x0307, "Multiword DMA mode 2 and below are supported", "Enabled, Unknown"},
        {0x0000, "Not Supported", "Multiword DMA is not enabled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multiwordDmaSupportedText(c.word63), c.supported) << c.word63;
        EXPECT_EQ(multiwordDmaSelectedText(c.word63), c.selected) << c.word63;
    }
    // The units are decimal: 333000 blocks of 2048 bytes are 681,984,000 bytes, hence 681.98
    // Mbytes, and 2295104 blocks are 4,700,372,992 bytes, hence 4.70 Gbytes. A size of zero stands
    // for an absent medium.
    EXPECT_EQ(removabledrive::capacityText(333000ull * 2048), "681.98 Mbytes");
    EXPECT_EQ(removabledrive::capacityText(2295104ull * 2048), "4.70 Gbytes");
    EXPECT_EQ(removabledrive::capacityText(0), "Media Not Installed");
}

namespace {

// The modes hdparm lists on its "DMA:" line: the highest supported and the selected (starred) ones.
struct HdparmDma {
    // A top of -1 means that no mode was listed, which has to stay distinct from mode 0.
    int mdmaTop = -1, udmaTop = -1;
    std::vector<int> mdmaSelected, udmaSelected;
};

// Splits the rest of the "DMA:" line into words and sorts them by prefix. From "udma4 *udma5" it
// gets udmaTop 5 and udmaSelected {5}. Output without such a line gives the empty result, which
// reads as "nothing supported".
HdparmDma hdparmDma(const std::string& out) {
    HdparmDma dma;
    const size_t at = out.find("DMA:");
    if (at == std::string::npos) return dma;
    // The four characters skipped are "DMA:" itself. If no newline follows, the length becomes
    // very large and substr cuts it at the end of the text.
    std::istringstream line(out.substr(at + 4, out.find('\n', at) - at - 4));
    for (std::string word; line >> word;) {
        const bool selected = word[0] == '*';
        // The star has to go before the prefix is compared, since the comparison looks at the
        // start of the word.
        if (selected) word.erase(0, 1);
        for (auto [prefix, top, chosen] : {std::tuple{"mdma", &dma.mdmaTop, &dma.mdmaSelected},
                                           std::tuple{"udma", &dma.udmaTop, &dma.udmaSelected}}) {
            // Searching backwards from position 0 can match only at the start, so this is a
            // "begins with" test. Words with neither prefix are passed over before std::stoi could
            // throw on them.
            if (word.rfind(prefix, 0) != 0) continue;
            const int mode = std::stoi(word.substr(4));
            *top = std::max(*top, mode);
            // Starred modes are collected in a list because the identify word can mark more than
            // one mode.
            if (selected) chosen->push_back(mode);
        }
    }
    return dma;
}

// What the drive's page should say when it reads the bytes as hdparm does.
std::map<std::string, std::string> textsAsHdparmReads(const std::string& out) {
    // Turns the parsed modes into the page's wording, keyed by property name. With udmaTop 5 and
    // udmaSelected {5}, "udmasuprtd" becomes "UDMA mode 5 and below are supported" and
    // "udmaenable" becomes "Enabled, UDMA mode 5".
    const HdparmDma dma = hdparmDma(out);
    auto supported = [](int top, const char* mode) {
        return top < 0 ? std::string("Not Supported") : mode + std::to_string(top) + " and below are supported";
    };
    std::map<std::string, std::string> texts = {{"dmasuprtd", supported(dma.mdmaTop, "Multiword DMA mode ")},
                                                {"udmasuprtd", supported(dma.udmaTop, "UDMA mode ")}};
    // With no mode listed, the key for the selected mode is left out of the map, and the caller
    // then expects the page to lack that property as well.
    if (dma.mdmaTop >= 0)
        texts["dmaenable"] = dma.mdmaSelected.empty() ? "Multiword DMA is not enabled"
                                                      : "Enabled, Multiword DMA mode " + std::to_string(dma.mdmaSelected[0]);
    // The speed that follows a single selected mode is this system's own text: only the mode is compared.
    if (dma.udmaTop >= 0)
        texts["udmaenable"] = dma.udmaSelected.empty() ? "Not Enabled"
                                                       : "Enabled, UDMA mode " + std::to_string(dma.udmaSelected[0]);
    return texts;
}

}  // namespace

// Firmware and the DMA texts of the IDENTIFY PACKET bytes agree with hdparm's reading of the same bytes.
TEST(IdeCdrom, IdentifyPacketFactsAgreeWithHdparm) {
    if (!dmidecode::installed("hdparm")) GTEST_SKIP() << "hdparm is needed";
    // Word 88 is laid out like word 63. 0x407F supports UDMA modes 0 to 6 and selects 6, while
    // 0x013F supports 0 to 5 and selects 0. In the last row 0x0807 selects mode 3 though the
    // supported bits end at 2, so hdparm's highest listed mode is 3 where this system says 2.
    struct Case {
        const char* firmware;
        std::uint16_t word63, word88;
        // Where this system reads the bytes otherwise than hdparm: the property and its own text.
        std::map<std::string, std::string> differs;
    } cases[] = {
        {"1.B0", 0x0407, 0x407F, {}},
        {"QS05", 0x0003, 0x013F, {}},
        {"A", 0x0101, 0x203F, {}},
        {"9.99", 0x0207, 0x0000, {}},
        {"1.B0", 0x0000, 0x0007, {}},
        {"XY12", 0x0005, 0x0407, {}},
        // A reserved supported bit, or more than one mode marked, is "Unknown" here; hdparm lists the bits.
        {"1.B0", 0x0009, 0x0000, {{"dmasuprtd", "Unknown and below are supported"}}},
        {"1.B0", 0x0307, 0x0000, {{"dmaenable", "Enabled, Unknown"}}},
        {"1.B0", 0x0007, 0x303F, {{"udmaenable", "Enabled, "}}},
        // A selected mode above the supported ones: hdparm lists it, the supported text keeps to the bits.
        {"1.B0", 0x0007, 0x0807, {{"udmasuprtd", "UDMA mode 2 and below are supported"}}},
    };
    storageiotest::AtaIoFixture f;
    // The counter is global and may hold a value left by an earlier test, so it is set before a
    // drive is identified.
    g_opticalDriveCount = 0;
    testsupport::TempDir dir("idecdrom");
    for (const Case& c : cases) {
        SCOPED_TRACE(formatString("firmware %s, word 63 %04x, word 88 %04x", c.firmware, c.word63, c.word88));
        const Bytes id = atadrive::buildFromXml(formatString(
            "<ataDrives><identify blob='dvd' model='OSTREL DVD-RW DW-16' serial='D0002' firmware='%s' packet='yes'>"
            "<word index='63' value='%u'/><word index='88' value='%u'/></identify></ataDrives>",
            c.firmware, c.word63, c.word88)).at("dvd");
        // The fixture drive answers with the very bytes that hdparm is given, so any disagreement
        // comes from the reading and not from the data.
        f.ataDvd->identify = id;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the shell opens it.
        std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(id);
        const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
        // Makes sure hdparm took the bytes for a packet device before its output is used as the
        // reference.
        ASSERT_NE(out.find("ATAPI"), std::string::npos) << out;
        auto drive = driveOnFixture();
        XmlObject element("<device/>");
        drive->DoID(element, false);

        const size_t at = out.find("Firmware Revision:");
        ASSERT_NE(at, std::string::npos) << out;
        // sizeof counts the terminating null of the literal, so one is subtracted to land just
        // after the colon.
        const size_t from = at + sizeof "Firmware Revision:" - 1;
        EXPECT_EQ(property(element, "Firmware"), trimString(out.substr(from, out.find('\n', at) - from)));
        std::map<std::string, std::string> expected = textsAsHdparmReads(out);
        // An override must replace a property that hdparm's reading also yields. The assertion
        // stops a misspelt or inapplicable name from passing unnoticed.
        for (const auto& [name, text] : c.differs) {
            ASSERT_TRUE(expected.count(name)) << name << "\n" << out;
            expected[name] = text;
        }
        for (const char* name : {"dmasuprtd", "dmaenable", "udmasuprtd", "udmaenable"}) {
            const std::string ours = property(element, name);
            // There are three outcomes: the property must be absent, must begin with the expected
            // text, or must equal it. The prefix form is for a selected UDMA mode, where the page
            // adds a speed. Comparing two characters more, for ", ", proves that the mode number
            // ends there.
            if (!expected.count(name))
                EXPECT_EQ(ours, "<none>") << name << "\n" << out;
            else if (std::string(name) == "udmaenable" && !c.differs.count(name) && expected[name].rfind("Enabled, ", 0) == 0)
                EXPECT_EQ(ours.substr(0, expected[name].size() + 2), expected[name] + ", ") << out;
            else
                EXPECT_EQ(ours, expected[name]) << name << "\n" << out;
        }
    }
}

TEST(IdeCdrom, CatalogListsClassCategoryAndTests) {
    // In catalog mode the prototype gives its class, category and tests but no properties, since
    // those describe a particular drive.
    storageiotest::AtaIoFixture f;
    IdeCdrom prototype("cdrom");
    XmlObject element("<device/>");
    prototype.DoID(element, true);
    EXPECT_EQ(element.getAttribute("class"), "cdrom");
    EXPECT_EQ(element.getAttribute("category"), "Storage|CD-ROM Drive(s)");
    EXPECT_TRUE(element.findChildren("property").empty());
    const std::vector<std::string> expected = builtOf(
        {{"CdLedTest", "CdLedTest"}, {"CdIntTest", "CdIntTest"}, {"CdromAccessTest", "SeqReadTest"},
         {"CdromAccessTest", "RandReadTest"}, {"CdromTURTest", "testUnitReadyTest"},
         {"CdWRCTest", "cdWriteReadCompareTest"}, {"TrayTest", "trayTest"},
         {"CDRemoveVerificationTest", "cdRemoveTest"}, {"CdNoMediaTest", "cdNoMediaPresentTest"},
         {"InklumeMediaTest", "InklumeMediaTest"}});
    // Both sides shrink with the classes in the build, so a lower bound keeps the comparison from
    // passing on empty lists.
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(testNames(prototype), expected);
    EXPECT_EQ(element.findChildren("test").size(), expected.size());
    // Identifying the same object a second time must not add its tests again.
    prototype.DoID(element, true);
    EXPECT_EQ(prototype.GetTests().size(), expected.size());
}

TEST(IdeCdrom, IdentificationPageWithAndWithoutIdentify) {
    storageiotest::AtaIoFixture f;
    g_opticalDriveCount = 0;
    auto drive = driveOnFixture();
    // The type is given by hand because this test does not call UpdateOpticalDriveType, and the
    // page shows what the object holds.
    drive->SetOpticalDriveType("DVD-ROM");
    XmlObject element("<device/>");
    drive->DoID(element, false);
    EXPECT_EQ(property(element, "Type"), "DVD-ROM");
    EXPECT_EQ(property(element, "Firmware"), "1.B0");
    EXPECT_EQ(property(element, "Model"), "OSTREL DVD-ROM DV-28S");
    EXPECT_EQ(property(element, "capacity"), "738.20 Mbytes");
    EXPECT_NE(property(element, "udmasuprtd"), "Unknown");
    EXPECT_TRUE(std::find(testNames(*drive).begin(), testNames(*drive).end(), "SeqReadTest") != testNames(*drive).end());

    // Takes away the identify data and the medium together. The supported-mode properties then
    // remain with "Unknown", the selected-mode properties disappear, and the capacity text reports
    // the missing medium.
    f.dvd().ata = nullptr;
    f.dvd().mediaPresent = false;
    auto blind = driveOnFixture();
    blind->SetDescription("");
    XmlObject none("<device/>");
    blind->DoID(none, false);
    EXPECT_EQ(property(none, "Model"), "Optical Drive");
    EXPECT_EQ(property(none, "Firmware"), "Unknown");
    EXPECT_EQ(property(none, "dmasuprtd"), "Unknown");
    EXPECT_EQ(property(none, "udmasuprtd"), "Unknown");
    EXPECT_EQ(property(none, "dmaenable"), "<none>");
    EXPECT_EQ(property(none, "udmaenable"), "<none>");
    EXPECT_EQ(property(none, "capacity"), "Media Not Installed");
    const std::vector<std::string> names = testNames(*blind);
    // The interrupt test is not offered for a drive that gave no identify data.
    EXPECT_EQ(std::count(names.begin(), names.end(), "CdIntTest"), 0);
}

TEST(IdeCdrom, NumberedRequestsFollowTheCounter) {
    // The drive path opens nothing: only the requests on "\\.\CDROMn" can read the identify data.
    storageiotest::AtaIoFixture f;
    // The fixture drive is reached with counter 0 and not with 1. Counter 256 is expected to reach
    // it as 0 does, which shows that the number wraps after 255.
    for (auto [counter, identified] : {std::pair{0, true}, {1, false}, {256, true}}) {
        g_opticalDriveCount = counter;
        auto drive = driveOnFixture(storageiotest::missingPath);
        XmlObject element("<device/>");
        // The drive path's own requests fail; the first one that raises ends the identification.
        EXPECT_THROW(drive->DoID(element, false), ZunError);
        // The firmware is read after the exception because the numbered request has already stored
        // its result by then. A failure later in DoID does not undo it.
        EXPECT_EQ(drive->GetFirmware(), identified ? "1.B0" : "Unknown") << counter;
    }
    // Puts the global counter back so that later tests do not start from 256.
    g_opticalDriveCount = 0;
}

TEST(IdeCdrom, MediaTypeAndCdRwAbility) {
    storageiotest::AtaIoFixture f;
    auto drive = driveOnFixture();
    // The two answers come from different parts of the data: the medium from the header, the CD-RW
    // ability from the profile list. In the second row the current profile is 0, so the medium
    // falls back to 8 while 0x0A in the list still gives the ability. In the last row the header
    // says 0x0A, but the first feature is not the profile list, so the ability is denied.
    struct Case {
        bool medium;
        Bytes config;
        std::uint16_t media;
        bool cdRw;
    } cases[] = {
        {true, configuration({0x10, 0x08}, 0x10), 0x10, false},
        {true, configuration({0x08, 0x09, 0x0A}, 0), 8, true},
        {true, {}, 8, false},
        {true, configuration({0x0A}, 0x0A, 0x0001), 0x0A, false},
    };
    for (const Case& c : cases) {
        f.dvd().mediaPresent = c.medium;
        f.dvd().configuration = c.config;
        EXPECT_EQ(drive->GetMediaType(), c.media) << c.config.size();
        EXPECT_EQ(drive->IsCdRwCapable(), c.cdRw) << c.config.size();
    }
    {
        storageiotest::AtaIoFixture empty;
        // An absent medium takes precedence over the current profile 0x10 in the header. The
        // ability belongs to the drive and is still read from the list.
        empty.dvd().mediaPresent = false;
        empty.dvd().configuration = configuration({0x10, 0x0A}, 0x10);
        auto drive = driveOnFixture();
        EXPECT_EQ(drive->GetMediaType(), IdeCdrom::noMedium);
        EXPECT_TRUE(drive->IsCdRwCapable());
    }
    // A path that cannot be opened raises an error instead of answering "not capable", so callers
    // can tell the two apart.
    auto missing = driveOnFixture(storageiotest::missingPath);
    EXPECT_THROW(missing->IsCdRwCapable(), ZunError);
}

TEST(IdeCdrom, TypeFromProfilesAndTheDefinitionFile) {
    storageiotest::AtaIoFixture f;
    testsupport::TempDir dir;
    InDirectory here(dir.path);
    auto drive = driveOnFixture();
    // Without a definition file the type follows the profiles. In these rows it matches the last
    // entry: 0x0A gives "CD-RW", 0x1B gives "DVD+R", and 0x08 after 0xFFFF gives "CDROM". An empty
    // answer also gives "CDROM", while a first feature other than the profile list gives
    // "DVD-ROM".
    struct Case {
        Bytes config;
        std::string type;
    } cases[] = {
        {{}, "CDROM"},
        {configuration({0x08}, 0, 0x0001), "DVD-ROM"},
        {configuration({0x08, 0x09, 0x0A}), "CD-RW"},
        {configuration({0x10, 0x11, 0x13, 0x14, 0x1A, 0x1B}), "DVD+R"},
        {configuration({0x40}), "Reserved"},
        {configuration({0xFFFF, 0x08}), "CDROM"},
    };
    // This loop has to run before the definition file is written further down, because from then
    // on the file has a say in the type.
    for (const Case& c : cases) {
        f.dvd().configuration = c.config;
        drive->UpdateOpticalDriveType();
        EXPECT_EQ(drive->GetOpticalDriveType(), c.type);
    }
    f.dvd().configuration = configuration({0x10, 0x11});
    std::ofstream(opticalDefinitionFile) << "DVD Writer=0x10 0x11\n";
    drive->UpdateOpticalDriveType();
    EXPECT_EQ(drive->GetOpticalDriveType(), "DVD Writer");
    // Edited between two calls: the next call reads the new file; a damaged one keeps the type.
    std::ofstream(opticalDefinitionFile) << "Recorder=17\n";
    // The file's 17 is decimal for 0x11, which the drive lists, so numbers are accepted in decimal
    // as well as with the 0x prefix.
    drive->UpdateOpticalDriveType();
    EXPECT_EQ(drive->GetOpticalDriveType(), "Recorder");
    // The line lacks the equals sign, which makes the file damaged.
    std::ofstream(opticalDefinitionFile) << "Recorder 17\n";
    EXPECT_THROW(drive->UpdateOpticalDriveType(), ZunError);
    EXPECT_EQ(drive->GetOpticalDriveType(), "Recorder");
}

TEST(IdeCdrom, ReadinessAndStreams) {
    storageiotest::AtaIoFixture f;
    auto drive = driveOnFixture();
    EXPECT_TRUE(drive->IsUnitReady());
    // Readiness is asked anew on every call, so the same object changes its answer when the medium
    // goes.
    f.dvd().mediaPresent = false;
    EXPECT_FALSE(drive->IsUnitReady());

    f.dvd().mediaPresent = true;
    drive->SetOpticalDriveType("DVD-ROM");
    XmlObject element("<device/>");
    drive->DoID(element, false);
    // The round trip returns a base pointer, and the cast checks that the stream restored the
    // right class. The model and all 512 identify bytes must survive it.
    std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(*drive);
    auto* restored = dynamic_cast<IdeCdrom*>(owned.get());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetModel(), drive->GetModel());
    EXPECT_EQ(restored->GetFirmware(), "");
    EXPECT_EQ(restored->GetOpticalDriveType(), "");
    EXPECT_TRUE(std::equal(restored->IdentifyData(), restored->IdentifyData() + 512, drive->IdentifyData()));
    // Clone returns a raw pointer that the caller owns, hence the immediate unique_ptr.
    std::unique_ptr<IdeCdrom> copy(drive->Clone());
    EXPECT_EQ(copy->GetModel(), "");

    optstream out;
    drive->Serialize(out, true, 0);
    std::string bytes = out.buffer();
    // Writing only the base class part gives the offset at which IdeCdrom's own data begins, and
    // that data starts with the length of the identify block.
    optstream head;
    drive->IdeBlockDevice::Serialize(head, true, 0);
    const std::size_t countAt = head.buffer().size();
    // The length is stored low byte first, so 512 appears as 00 02. Checking the 02 confirms the
    // offset before the byte in front of it is patched, which turns 0200h into 0201h.
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[countAt + 1]), 0x02);
    bytes[countAt] = 0x01;  // 513 bytes
    iptstream in(bytes, iptstream::memory);
    IdeCdrom target;
    // A stored length larger than the 512-byte block must be refused, not read.
    EXPECT_THROW(target.Serialize(in, false, 0), std::exception);
}

namespace {

using removabletest::RemovableMachine;

// The block count the drive keeps (the last that it read or set), as its stream holds it.
std::uint64_t cachedBlockCount(IdeBlockDevice& drive) {
    // The qualified call writes the base class part alone, so the count and block size end the
    // buffer whatever IdeCdrom itself adds. The last 12 bytes are 8 of count and 4 of block size.
    optstream out;
    drive.IdeBlockDevice::Serialize(out, true, 0);
    // The count is followed only by the 32-bit block size.
    iptstream in(out.buffer().substr(out.buffer().size() - 12), iptstream::memory);
    return in.readUInt64();
}

// The machine's optical drives as discovery makes them, the DVD writer first; the drive-type file beside
// the program names the writer.
struct FoundOptical {
    // The members are initialised in the order in which they are declared, and that order matters:
    // the directory is made and entered, then the definition file is written, and only then does
    // the constructor body run discovery, which needs the file to name the writer.
    testsupport::TempDir dir;
    InDirectory here{dir.path};
    bool named = static_cast<bool>(std::ofstream(opticalDefinitionFile) << "DVD Writer=0x11 0x1B\n");
    removabletest::CurrentComponent current;
    std::map<std::string, XmlObject> elements;
    // These are plain pointers that this struct does not delete.
    std::vector<IdeCdrom*> drives;
    FoundOptical() {
        elements = RemovableMachine::discover(current.component, platform::guidDevclassCdrom,
                                              platform::guidDevinterfaceCdrom);
        drives = removabletest::drivesOf<IdeCdrom>(current.component);
        // Captions are compared as text, which is enough for single digits. "Optical Drive 10"
        // would sort before "Optical Drive 2".
        std::sort(drives.begin(), drives.end(),
                  [](IdeCdrom* a, IdeCdrom* b) { return a->GetCaption() < b->GetCaption(); });
    }
    // The lookup throws if discovery produced no element under the drive's name, so a missing page
    // fails the test at once.
    XmlObject& element(IdeCdrom* drive) { return elements.at(drive->GetName()); }
};

}  // namespace

// Discovery finds the two drives of the legacy channel and identifies each from its own answers.
TEST(IdeCdromOnTheLegacyChannel, TheWriterAndTheCdRwDriveAreFoundIdentifiedAndTested) {
    // The machine has to exist before FoundOptical, whose constructor runs discovery on it, and it
    // is destroyed after it.
    RemovableMachine machine;
    FoundOptical found;
    ASSERT_EQ(found.drives.size(), 2u);
    // The rows stand in caption order, because the loop pairs row i with drive i.
    const struct Row {
        const char* model;  // the name the IDE enumerator gives the drive: its INQUIRY product
        const char* type;
        const char* firmware;
        const char* capacity;
        const char* position;
        const char* dmaSelected;
        const char* udmaSupported;
        const char* udmaSelected;
        std::uint16_t media;
        bool ready;
    } rows[] = {
        {"DVD-RW DW-16", "DVD Writer", "1.B0", "4.70 Gbytes", "Primary/Master", "Enabled, Multiword DMA mode 2",
         "UDMA mode 5 and below are supported", "Enabled, UDMA mode 5, Speed 100MHZ", 0x10, true},
        {"CD-RW CW-52", "CD-RW", "2.10", "Media Not Installed", "Primary/Slave", "Multiword DMA is not enabled",
         "UDMA mode 2 and below are supported", "Not Enabled", IdeCdrom::noMedium, false},
    };
    // This list is shorter than the catalog's: cdWriteReadCompareTest and InklumeMediaTest are not
    // expected on either of these drives.
    const std::vector<std::string> tests =
        builtOf({{"CdLedTest", "CdLedTest"}, {"CdIntTest", "CdIntTest"}, {"CdromAccessTest", "SeqReadTest"},
                 {"CdromAccessTest", "RandReadTest"}, {"CdromTURTest", "testUnitReadyTest"},
                 {"TrayTest", "trayTest"}, {"CDRemoveVerificationTest", "cdRemoveTest"},
                 {"CdNoMediaTest", "cdNoMediaPresentTest"}});
    for (std::size_t i = 0; i < 2; ++i) {
        const Row& row = rows[i];
        IdeCdrom* drive = found.drives[i];
        XmlObject& element = found.element(drive);
        SCOPED_TRACE(drive->GetName() + " " + row.position);
        EXPECT_EQ(element.getAttribute("category"), "Storage|CD-ROM Drive(s)");
        EXPECT_EQ(element.getAttribute("caption"), "Optical Drive " + std::to_string(i + 1));
        EXPECT_EQ(property(element, "Type"), row.type);
        EXPECT_EQ(property(element, "Model"), row.model);
        EXPECT_EQ(property(element, "Firmware"), row.firmware);
        EXPECT_EQ(property(element, "capacity"), row.capacity);
        EXPECT_EQ(property(element, "oddposition"), row.position);
        EXPECT_EQ(element.getAttribute("description"), std::string(row.model) + " at " + row.position);
        EXPECT_EQ(property(element, "dmasuprtd"), "Multiword DMA mode 2 and below are supported");
        EXPECT_EQ(property(element, "dmaenable"), row.dmaSelected);
        EXPECT_EQ(property(element, "udmasuprtd"), row.udmaSupported);
        EXPECT_EQ(property(element, "udmaenable"), row.udmaSelected);
        EXPECT_EQ(testNames(*drive), tests);
        for (const XmlObject* test : element.findChildren("test")) {
            const std::string name = test->getAttribute("name");
            if (name == "SeqReadTest" || name == "RandReadTest") {
                EXPECT_EQ(test->getAttribute("requiresMedia"), "1");
            } else if (name == "cdNoMediaPresentTest") {
                EXPECT_EQ(test->getAttribute("requiresMedia"), "0");
            }
        }
        EXPECT_EQ(drive->GetMediaType(), row.media);
        // Both drives can handle CD-RW, including the empty one, since the ability does not depend
        // on a medium.
        EXPECT_TRUE(drive->IsCdRwCapable());
        EXPECT_EQ(drive->IsUnitReady(), row.ready);
    }
}

// Damaged or refused answers of the writer: each gives a clear outcome, and the rest of the page stands.
TEST(IdeCdromOnTheLegacyChannel, RefusedAndDamagedAnswersGiveClearOutcomes) {
    using removabletest::Edit;
    // An edit pairs a piece of the machine description with its replacement. Used whole, this one
    // removes the writer's ATA part. Elsewhere its first half is reused to put a fault in that
    // place or next to it.
    const Edit writerAta = {"<ata identifyFile=\"writer.id\"/>", ""};
    const Edit writerConfig = {"configurationFile=\"writer.config\"", ""};
    const struct Case {
        const char* what;
        // The page edit cuts the data to 20 bytes, which are 8 of header, 4 of feature head and
        // two profiles of 4 bytes each.
        std::vector<Edit> edits, pageEdits;
        const char* type;
        std::uint16_t media;
        bool cdRw;
        bool identified;
        const char* capacity;
        // Readiness is held apart from the medium type: with READ CAPACITY refused the drive is
        // not ready and shows no capacity, yet the medium is still 0x10, because that answer comes
        // from other commands.
        bool ready;
    } cases[] = {
        {"every identify refused", {{writerAta.first, "<ata faults=\"identify\"/>"}}, {}, "DVD Writer", 0x10, true,
         false, "4.70 Gbytes", true},
        {"no ATA drive behind the target", {writerAta}, {}, "DVD Writer", 0x10, true, false, "4.70 Gbytes", true},
        {"GET CONFIGURATION refused",
         {{writerAta.first, writerAta.first + "<fault command=\"0x46\" sense=\"5 20 0\"/>"}}, {}, "CDROM", 8, false,
         true, "4.70 Gbytes", true},
        {"first feature not the profile list", {{writerConfig.first, "configurationFile=\"writer-nolist.config\""}}, {},
         "DVD-ROM", 0x10, false, true, "4.70 Gbytes", true},
        // Eight of the 36 bytes the profile list claims: CD-ROM and CD-R; the zeros after them name nothing.
        {"profile list length past the data", {}, {{"blob writer-nolist.config", "cut 20\nblob writer-nolist.config"}},
         "CD-R", 0x10, false, true, "4.70 Gbytes", true},
        {"READ CAPACITY refused with the DVD in",
         {{writerAta.first, writerAta.first + "<fault command=\"0x25\" sense=\"2 4 1\"/>"}}, {}, "DVD Writer", 0x10,
         true, true, "Media Not Installed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own machine, so a fault cannot carry over into the next one.
        RemovableMachine machine(c.edits, c.pageEdits);
        FoundOptical found;
        ASSERT_EQ(found.drives.size(), 2u);
        IdeCdrom* writer = found.drives[0];
        XmlObject& element = found.element(writer);
        EXPECT_EQ(writer->GetOpticalDriveType(), c.type);
        EXPECT_EQ(property(element, "Type"), c.type);
        EXPECT_EQ(writer->GetMediaType(), c.media);
        EXPECT_EQ(writer->IsCdRwCapable(), c.cdRw);
        EXPECT_EQ(property(element, "capacity"), c.capacity);
        EXPECT_EQ(writer->IsUnitReady(), c.ready);
        // Discovery named the drive: its model and firmware stay whether the drive identifies itself or not.
        EXPECT_EQ(property(element, "Firmware"), "1.B0");
        EXPECT_EQ(property(element, "oddposition"), "Primary/Master");
        // Refused identify data leaves "Unknown" for the supported modes and removes the selected
        // ones, while the answers that come from other commands stay as they were.
        EXPECT_EQ(property(element, "udmasuprtd"), c.identified ? "UDMA mode 5 and below are supported" : "Unknown");
        EXPECT_EQ(property(element, "udmaenable"), c.identified ? "Enabled, UDMA mode 5, Speed 100MHZ" : "<none>");
        EXPECT_EQ(property(element, "dmaenable"), c.identified ? "Enabled, Multiword DMA mode 2" : "<none>");
        const std::vector<std::string> names = testNames(*writer);
        // The interrupt test needs both the identify data and its class in the build. The read
        // test on the next line is expected in every case.
        EXPECT_EQ(std::count(names.begin(), names.end(), "CdIntTest"), c.identified && findPersistentClass("CdIntTest") ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "SeqReadTest"), 1);
        // The slave drive is untouched by the master's faults.
        EXPECT_EQ(property(found.element(found.drives[1]), "udmaenable"), "Not Enabled");
    }
}

// The medium question after a failed TEST UNIT READY: the sense words of an empty or settling drive
// answer "no medium" at once; any other goes on to ask the drive for its current profile. Each sense is
// also held to sg_decode_sense's reading of the drive's bytes: "no medium" is every "Medium not present"
// of a not-ready drive, and (the known differences) becoming ready and the vendor's AAh.
TEST(IdeCdromOnTheLegacyChannel, MediaTypeFollowsTheTestUnitReadySense) {
    // The three numbers of a sense are key, additional code and qualifier, in hexadecimal. The key
    // counts too: 2 3A 0 means no medium, but 3 3A 3 has another key, so the drive is asked for
    // its profile and answers 0x10.
    const struct Case {
        const char* fault;
        std::uint16_t media;
        const char* decoded;  // sg_decode_sense's additional sense of the fault's sense bytes
    } cases[] = {
        {"", 0x10, nullptr},
        {"sense=\"2 3A 0\"", IdeCdrom::noMedium, "Medium not present"},
        {"sense=\"2 3A 1\"", IdeCdrom::noMedium, "Medium not present - tray closed"},
        {"sense=\"2 3A 2\"", IdeCdrom::noMedium, "Medium not present - tray open"},
        {"sense=\"2 AA 0\"", IdeCdrom::noMedium, ""},
        {"sense=\"2 4 1\"", IdeCdrom::noMedium, "Logical unit is in process of becoming ready"},
        // BUSY carries no sense: the word is 0000h.
        {"status=\"8\"", IdeCdrom::noMedium, nullptr},
        {"sense=\"2 4 2\"", 0x10, "Logical unit not ready, initializing command required"},
        {"sense=\"6 28 0\"", 0x10, "Not ready to ready change, medium may have changed"},
        {"sense=\"3 3A 3\"", 0x10, "Medium not present - loadable"},
    };
    // Without the tool the medium checks still run, and just the comparison with its reading is
    // left out.
    const bool decoder = dmidecode::installed("sg_decode_sense");
    testsupport::TempDir scratch("ostrelsense");
    const std::string ata = "<ata identifyFile=\"writer.id\"/>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<removabletest::Edit> edits;
        // The first case has no fault text, so TEST UNIT READY succeeds and the machine stays
        // unedited.
        if (*c.fault) edits.push_back({ata, ata + "<fault command=\"0x00\" " + c.fault + "/>"});
        RemovableMachine machine(edits);
        auto writer = driveOnFixture(storageiotest::cdromPath);
        EXPECT_EQ(writer->GetMediaType(), c.media);
        if (!c.decoded || !decoder) continue;
        unsigned key = 0, asc = 0, ascq = 0;
        ASSERT_EQ(std::sscanf(c.fault, "sense=\"%x %x %x\"", &key, &asc, &ascq), 3);
        // Rebuilds the sense as 18 bytes of fixed format: 70h marks current fixed-format data, the
        // key is at 2, the additional length at 7 is 10 (18 less the first 8), and the code and
        // qualifier are at 12 and 13.
        Bytes sense(18, 0);
        sense[0] = 0x70;
        sense[2] = static_cast<std::uint8_t>(key);
        sense[7] = 10;
        sense[12] = static_cast<std::uint8_t>(asc);
        sense[13] = static_cast<std::uint8_t>(ascq);
        const storagetest::DecodedSense shown = storagetest::decodeSense(sense, scratch.file("sense"));
        EXPECT_EQ(shown.additional, c.decoded);
        // Both sides must agree. For 2 3A 1 both are true. For 2 AA 0 the tool names no absent
        // medium and the code is not 3Ah, so both are false although the drive reports no medium.
        // For 3 3A 3 the key makes the left side false and the medium 0x10 the right.
        EXPECT_EQ(key == 2 && shown.additional.rfind("Medium not present", 0) == 0,
                  c.media == IdeCdrom::noMedium && asc == 0x3A);
    }
}

// The readiness check caps one block count (a last address of FDC00h) and keeps every other as read.
TEST(IdeCdromOnTheLegacyChannel, ReadinessCapsTheOneBlockCount) {
    // FDC00h is 1039360, the last address of a medium with 1039361 blocks. That count alone
    // becomes 975000, and its neighbours on either side show that the match is exact and not a
    // range.
    for (auto [blocks, kept] : {std::pair<std::uint64_t, std::uint64_t>{1039361, 975000}, {1039360, 1039360},
                                {1039362, 1039362}, {2295104, 2295104}}) {
        SCOPED_TRACE(blocks);
        RemovableMachine machine({{"blocks=\"2295104\"", "blocks=\"" + std::to_string(blocks) + "\""}});
        auto writer = driveOnFixture(storageiotest::cdromPath);
        // This call has to come first, since it is the one that stores the count checked next.
        ASSERT_TRUE(writer->IsUnitReady());
        EXPECT_EQ(cachedBlockCount(*writer), kept);
        // The next reading of the capacity takes the drive's own count again.
        EXPECT_EQ(writer->ReadCapacity(), blocks);
        EXPECT_EQ(cachedBlockCount(*writer), blocks);
    }
}

// A drive that answers no identify on its own path: the numbered path is asked only when it is this drive.
// Here "\\.\CDROM1" is the CD-RW drive, whose modes must not appear on the writer's page.
TEST(IdeCdromOnTheLegacyChannel, TheNumberedRequestsReadNoOtherDrive) {
    const std::vector<removabletest::Edit> refusing = {{"<ata identifyFile=\"writer.id\"/>", "<ata faults=\"identify\"/>"}};
    RemovableMachine machine(refusing);
    // Counter 0 leads to the writer itself, which refuses, while 1 leads to the CD-RW drive, and
    // 257 is expected to act like 1. The outcome must be the same for all three.
    for (int counter : {0, 1, 257}) {
        SCOPED_TRACE(counter);
        g_opticalDriveCount = counter;
        auto writer = driveOnFixture(storageiotest::cdromPath);
        XmlObject element("<device/>");
        writer->DoID(element, false);
        EXPECT_EQ(property(element, "udmasuprtd"), "Unknown");
        EXPECT_EQ(property(element, "dmaenable"), "<none>");
        EXPECT_EQ(writer->GetFirmware(), "Unknown");
    }
}

// The connector from the drive's address: the channel (port 0 the primary) and the place on it. A drive
// that answers no address gets neither the property nor a new description.
TEST(IdeCdromOnTheLegacyChannel, TheConnectorNamesTheChannelAndThePlace) {
    // In the secondary-channel case port 1 is renumbered to 2 before port 0 becomes 1, which keeps
    // the two channels apart.
    const std::string ata = "<ata identifyFile=\"writer.id\"/>";
    const struct Case {
        const char* what;
        std::vector<removabletest::Edit> edits;
        const char* writer;
        const char* cdRw;
    } cases[] = {
        {"primary channel", {}, "Primary/Master", "Primary/Slave"},
        {"secondary channel",
         {{"kind=\"ide\" port=\"1\"", "kind=\"ide\" port=\"2\""}, {"kind=\"ide\" port=\"0\"", "kind=\"ide\" port=\"1\""}},
         "Secondary/Master", "Secondary/Slave"},
        {"no address from the writer", {{ata, ata + "<fault control=\"0x41018\" error=\"1\"/>"}}, nullptr,
         "Primary/Slave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemovableMachine machine(c.edits);
        // Both drives are checked in every case, so the writer's refused address is also shown not
        // to affect the slave.
        for (auto [path, position] : {std::pair{"\\\\.\\CDROM0", c.writer}, {"\\\\.\\CDROM1", c.cdRw}}) {
            auto drive = driveOnFixture(path);
            XmlObject element("<device/>");
            drive->DoID(element, false);
            // The model is read after DoID because the expected description is built from it:
            // "<model> at Primary/Master", or the bare model when there is no address.
            const std::string model = drive->GetModel();
            EXPECT_EQ(property(element, "oddposition"), position ? position : "<none>") << path;
            EXPECT_EQ(element.getAttribute("description"), position ? model + " at " + position : "") << path;
            EXPECT_EQ(drive->GetDescription(), position ? model + " at " + position : model) << path;
        }
    }
}
