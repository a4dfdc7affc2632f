#include "tc/storage/removable/mcidevice.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "dmidecode.h"
#include "removablemachine_fixture.h"
#include "tc/storage/discovery/builtmachine_fixture.h"

namespace {

using namespace storageio;
using removabletest::Edit;

std::vector<Edit> discPages(const std::string& label) { return removabletest::audioDiscPages(label); }
const Edit discDrive = removabletest::audioDiscDrive();

struct Found {
    bool found;
    std::string root;
};

Found find() {
    char root[8] = "x";
    const bool found = FindTestDiscDrive(root, sizeof root);
    return {found, root};
}

TEST(MciDevice, TheTestDiscIsFoundByItsVolumeName) {
    const struct {
        const char* what;
        std::string label;
        std::vector<Edit> edits;
        Found expected;
    } cases[] = {
        {"the first label", "TARABIN", {}, {true, "D:\\"}},
        {"compared upper-cased", "tarabin", {}, {true, "D:\\"}},
        {"a leading part of a label", "TRBMFGCD", {}, {true, "D:\\"}},
        {"the last label", "TRBMFGDV2_1", {}, {true, "D:\\"}},
        {"another disc", "DATADISC", {}, {false, ""}},
        {"no disc in the drive", "TARABIN", {{"drive=\"0\" blocks=\"2295104\"", "drive=\"0\" media=\"absent\""}},
         {false, ""}},
        // B: is never examined; an empty name is a part of every label but matches none.
        {"drive B: and an unnamed volume", "DATADISC",
         {{"blocks=\"196608\" inquiryFile=\"zip.inq\">",
           "blocks=\"196608\" inquiryFile=\"zip.inq\"><volume letter=\"B\" label=\"TARABIN\"/>"
           "<volume letter=\"E\" label=\"\"/>"}},
         {false, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Edit> edits = c.edits;
        edits.push_back(discDrive);
        removabletest::RemovableMachine machine(edits, discPages(c.label));
        const Found got = find();
        EXPECT_EQ(got.found, c.expected.found);
        EXPECT_EQ(got.root, c.expected.root);
    }
}

TEST(MciDevice, NoTestDiscLeavesTheRecordAsItWas) {
    removabletest::RemovableMachine machine({discDrive}, discPages("DATADISC"));
    MciDevice mci;
    mci.device = 77;
    EXPECT_EQ(MciOpenTestDiscCdAudio(mci), noTestDisc);
    EXPECT_EQ(mci.device, 77u);
}

TEST(MciDevice, TheTestDiscsTracksPlayAndTheDoorOpens) {
    removabletest::RemovableMachine machine({discDrive}, discPages("TARABIN"));
    MciDevice mci;
    ASSERT_EQ(MciOpenTestDiscCdAudio(mci), 0u);
    ASSERT_NE(mci.device, 0u);
    // The drive is taken: a second open succeeds only shareable, which the open retries with.
    platform::MciOpenParams exclusive;
    exclusive.deviceType = platform::mci::devtypeCdAudio;
    EXPECT_EQ(platform::mciSendCommand(0, platform::mci::open, platform::mci::openType | platform::mci::openTypeId,
                                       &exclusive),
              platform::mci::errorMustUseShareable);
    std::uint32_t count = 0;
    EXPECT_EQ(MciGetTrackCount(mci, count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(MciPlayCdTrack(mci, 2), 0u);
    // The last track plays to the lead-out; a track the disc lacks is out of range.
    EXPECT_EQ(MciPlayCdTrack(mci, 4), 0u);
    EXPECT_EQ(MciPlayCdTrack(mci, 9), platform::mci::errorOutOfRange);
    EXPECT_EQ(MciPlayCdDisc(mci), 0u);
    EXPECT_EQ(MciStop(mci), 0u);
    EXPECT_EQ(MciEject(mci), 0u);
    EXPECT_EQ(MciGetTrackCount(mci, count), platform::mci::errorDeviceNotReady);
    EXPECT_EQ(count, 0u);
    // With the track count unreadable the whole disc is track 1 to track 1: nothing to play.
    EXPECT_EQ(MciPlayCdDisc(mci), platform::mci::errorDeviceNotReady);
    EXPECT_EQ(MciClose(mci), 0u);
    EXPECT_EQ(MciStop(mci), platform::mci::errorInvalidDeviceId);
}

}  // namespace

namespace {

// The default machine's test CD as the system's tools read its image: blkid's probe gives the label
// the volume search reads, and its TOC has MMC's format-0 layout.
TEST(MciDeviceOnTheDefaultMachine, TheTestCdsLabelAndTocAsTheToolsReadThem) {
    storagetest::BuiltDefaultMachine machine;
    const std::string image = std::string(storagetest::BuiltDefaultMachine::directory) + "/storage/tarabin.img";
    int status = -1;
    const std::string probed =
        dmidecode::runTool({"blkid", "-p", "-o", "value", "-s", "LABEL", "-s", "TYPE", image}, &status);
    EXPECT_EQ(status, 0) << probed;
    EXPECT_EQ(probed, "TARABIN\niso9660");
    const Found found = find();
    EXPECT_TRUE(found.found);
    char name[80] = {};
    ASSERT_TRUE(platform::getVolumeName(found.root.c_str(), name, sizeof name));
    EXPECT_EQ(std::string(name), "TARABIN");
    // Header: data length (the bytes after it), first and last track; then 8-byte descriptors, the
    // lead-out last. The data track has control 4, the audio tracks 0.
    std::string toc;
    ASSERT_TRUE(platform::readFile(std::string(storagetest::BuiltDefaultMachine::directory) + "/storage/tarabin.toc", toc));
    ASSERT_EQ(toc.size(), 4u + 5 * 8);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(toc[at])); };
    EXPECT_EQ(byte(0) << 8 | byte(1), toc.size() - 2);
    EXPECT_EQ(byte(2), 1u);
    EXPECT_EQ(byte(3), 4u);
    const unsigned tracks[] = {1, 2, 3, 4, 0xAA}, controls[] = {4, 0, 0, 0, 0}, starts[] = {0, 1000, 2000, 3000, 4000};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t d = 4 + 8 * i;
        EXPECT_EQ(byte(d + 1) & 0x0F, controls[i]) << i;
        EXPECT_EQ(byte(d + 2), tracks[i]) << i;
        EXPECT_EQ(byte(d + 4) << 24 | byte(d + 5) << 16 | byte(d + 6) << 8 | byte(d + 7), starts[i]) << i;
    }
    MciDevice mci;
    ASSERT_EQ(MciOpenTestDiscCdAudio(mci), 0u);
    std::uint32_t count = 0;
    EXPECT_EQ(MciGetTrackCount(mci, count), 0u);
    EXPECT_EQ(count, 4u);
    MciClose(mci);
}

}  // namespace
