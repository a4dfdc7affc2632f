/*
 * Feeds chosen IDENTIFY bytes to both mode tests and checks the state, caption and text that come
 * back. runOn does the work for the tables: it plants a supported and a selected byte in a
 * simulated disk, runs the test once and reduces the result to an Outcome. Byte 176 starts the
 * Ultra DMA word and byte 126 the multiword DMA word, with the supported modes in the first byte
 * and the selected one in the next. The last test gives the same bytes to hdparm and needs that
 * tool installed.
 */
#include "tc/storage/tests/smart/dmamodetests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/atafixture.h"

using blockdevicetest::FixtureDrive;

namespace {

// What a run left behind; caption and text stay empty when the result has no error node.
struct Outcome {
    std::string state, caption, text;
};

// Runs the test once on the fixture disk with the given IDENTIFY bytes (supported, selected) at `at`.
template <class T>
Outcome runOn(const char* attribute, const char* value, std::size_t at, std::uint8_t supported,
              std::uint8_t selected, bool identifies = true) {
    storageiotest::AtaIoFixture fixture;
    fixture.ataDisk->identify[at] = supported;
    fixture.ataDisk->identify[at + 1] = selected;
    // Takes the ATA side away from the disk, so that the IDENTIFY read fails whatever bytes were
    // planted.
    if (!identifies) fixture.disk().ata = nullptr;
    FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    // The empty caption and description make the constructor fill in its defaults.
    T test("modeTest", &drive, "", "");
    XmlObject command("<runTest retries='0'/>");
    // An empty value leaves the attribute out, which sends the test to its fallback, S16 or Moff.
    if (*value) command.setAttribute(attribute, value);
    XmlObject result(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    // The framework leads the text with the device's description.
    std::string text = error ? error->getText() : "";
    // Cuts off the description and the two characters after it, leaving the test's own words to
    // compare.
    if (!drive.GetDescription().empty()) text.erase(0, std::min(text.size(), drive.GetDescription().size() + 2));
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "", text};
}

}  // namespace

TEST(UDMATest, ExpectedSpeedAgainstTheSelectedMode) {
    // The first row expects the default S16 and passes because 100 >= 16. The rows with "fast"
    // expect 0, so they pass on any recognized mode and fail when none is selected.
    struct Case {
        const char* speed;
        std::uint8_t supported, selected;
        const char* state;
        const char* text;
    } cases[] = {
        {"", 0x3f, 0x20, "passed", ""},
        {"S100", 0x3f, 0x20, "passed", ""},
        {"S133", 0x3f, 0x20, "failed", "Expected Speed is 133MHZ, Actual Speed is 100MHZ."},
        {"S16", 0x3f, 0x00, "failed", "Expected Speed is 16MHZ, Actual Speed is 0MHZ."},
        {"S133", 0x00, 0x00, "passed", ""},
        {"fast", 0x3f, 0x04, "passed", ""},
        {"fast", 0x3f, 0x00, "failed", "Expected Speed is 0MHZ, Actual Speed is 0MHZ."},
        // Two selected bits are no mode.
        {"S16", 0x3f, 0x30, "failed", "Expected Speed is 16MHZ, Actual Speed is 0MHZ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " on " + std::to_string(c.selected));
        Outcome outcome = runOn<UDMATest>("UDMASpeed", c.speed, 176, c.supported, c.selected);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.text, c.text);
        // An expected text also marks the row as a failing one, and those rows share one caption.
        EXPECT_EQ(outcome.caption, *c.text ? "Ultra-DMA test failed." : "");
    }
}

TEST(DMA_Test, ExpectedModeAgainstTheSelectedMode) {
    // 0x06 has the bits of modes 1 and 2 both set, so it matches no mode and is reported as
    // disabled, even though M0 alone was asked for.
    struct Case {
        const char* mode;
        std::uint8_t selected;
        const char* state;
        const char* caption;
        const char* text;
    } cases[] = {
        {"", 0x00, "passed", "", ""},
        {"Moff", 0x04, "failed", "DMA is enabled, expected it to be disabled.", ""},
        {"M1", 0x04, "passed", "", ""},
        {"M2", 0x01, "failed", "DMA test failed.", "Expected DMA to be Mode 2, Actual DMA is Mode 0."},
        {"M0", 0x06, "failed", "DMA test failed.", "Expected DMA to be Mode 0, Actual DMA is disabled."},
        {"other", 0x00, "passed", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " on " + std::to_string(c.selected));
        Outcome outcome = runOn<DMA_Test>("DMAmode", c.mode, 126, 0x07, c.selected);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        EXPECT_EQ(outcome.text, c.text);
    }
}

TEST(DMA_Test, NoIdentifyDataFailsWithItsCaption) {
    // Both calls select the very mode they expect, so they would pass if the data could be read;
    // the failure can only come from the missing data.
    EXPECT_EQ(runOn<DMA_Test>("DMAmode", "M0", 126, 7, 1, false).caption,
              "DMA test could not get data from hard drive.");
    EXPECT_EQ(runOn<UDMATest>("UDMASpeed", "S16", 176, 0x3f, 1, false).caption,
              "Ultra-DMA test could not get data from hard drive.");
}

TEST(DMA_Test, CatalogOptionsAndStreamedValue) {
    FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    UDMATest udma("udmaTest", &drive, "", "");
    udma.ResetParameters();
    XmlObject entry(udma.ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), "Hard Drive UDMA Test");
    EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
    const XmlObject* speed = entry.selectNode("parameter", "@name='UDMASpeed'");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->getAttribute("defaultValue"), "S16");
    // One item for each of the modes 0 to 6; the multiword list below has four, as it also offers
    // off.
    EXPECT_EQ(speed->selectNodes("TextItem").size(), 7u);
    DMA_Test dma("dmaTest", &drive, "", "");
    dma.ResetParameters();
    XmlObject dmaEntry(dma.ToXml());
    EXPECT_EQ(dmaEntry.getAttribute("fieldtest"), "0");
    EXPECT_EQ(dmaEntry.selectNode("parameter", "@name='DMAmode'")->selectNodes("TextItem").size(), 4u);
    PersistentFactory factory = findPersistentClass("DMA_Test");
    ASSERT_NE(factory, nullptr);
    // The factory hands back a new object that the caller has to delete.
    std::unique_ptr<Persistent> made(factory());
    EXPECT_NE(dynamic_cast<DMA_Test*>(made.get()), nullptr);
}

// The mode each test takes as selected is the one hdparm marks in the same IDENTIFY bytes.
TEST(DMA_Test, SelectedModesAgreeWithHdparm) {
    // The offset also picks the test class: 176 runs UDMATest, 126 runs DMA_Test.
    const struct Case {
        std::size_t at;       // supported byte; the selected one follows
        std::uint8_t supported;
        int mode;
        const char* marked;   // hdparm's word
        const char* value;    // the parameter that expects it
    } cases[] = {
        {176, 0x7f, 0, "*udma0", "S16"}, {176, 0x7f, 2, "*udma2", "S33"},  {176, 0x7f, 4, "*udma4", "S66"},
        {176, 0x7f, 5, "*udma5", "S100"}, {176, 0x7f, 6, "*udma6", "S133"}, {126, 0x07, 0, "*mdma0", "M0"},
        {126, 0x07, 1, "*mdma1", "M1"},   {126, 0x07, 2, "*mdma2", "M2"},
    };
    testsupport::TempDir dir("dmamodes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marked);
        // Built afresh for each case, so that bytes set for one mode do not linger in the next.
        auto blobs = atadrive::buildFromXml(storageiotest::ataDrives());
        std::vector<std::uint8_t> id = blobs.at("disk");
        id[c.at] = c.supported;
        // Mode n is bit n, so mode 5 gives 0x20.
        id[c.at + 1] = static_cast<std::uint8_t>(1u << c.mode);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before hdparm reads it.
        std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(id);
        // hdparm takes the IDENTIFY words from standard input here, and the shell is needed for
        // the redirection.
        const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
        // hdparm puts an asterisk before the selected mode, so finding the bare name would only
        // show that the mode is supported.
        EXPECT_NE(out.find(std::string(" ") + c.marked), std::string::npos) << out;
        Outcome outcome = c.at == 176 ? runOn<UDMATest>("UDMASpeed", c.value, c.at, c.supported, id[c.at + 1])
                                      : runOn<DMA_Test>("DMAmode", c.value, c.at, c.supported, id[c.at + 1]);
        // The value names the marked mode itself, so a test that read a slower one from the same
        // bytes would fail here.
        EXPECT_EQ(outcome.state, "passed") << outcome.text;
    }
}
