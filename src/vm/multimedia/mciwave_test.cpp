#include "vm/multimedia/mciwave.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "testsupport.h"

namespace {

using namespace vm;

// The wave file a recording saved: its format fields and data size.
struct WaveFile {
    std::uint16_t tag = 0, channels = 0, bits = 0, align = 0;
    std::uint32_t rate = 0, average = 0, dataSize = 0;
};

WaveFile readWave(const std::string& name) {
    WaveFile w;
    platform::MmioHandle file = platform::mmioOpenRead(platform::multimediaFilePath(name));
    platform::MmioChunk riff, fmt, data;
    if (!file || !platform::mmioDescend(*file, riff, nullptr, platform::fourCc('R', 'I', 'F', 'F'),
                                        platform::fourCc('W', 'A', 'V', 'E')) ||
        !platform::mmioDescend(*file, fmt, &riff, platform::fourCc('f', 'm', 't', ' ')))
        return w;
    std::uint8_t f[16] = {};
    platform::mmioRead(*file, f, sizeof f);
    platform::mmioAscend(*file, fmt);
    if (platform::mmioDescend(*file, data, &riff, platform::fourCc('d', 'a', 't', 'a'))) w.dataSize = data.size;
    w.tag = static_cast<std::uint16_t>(f[0] | f[1] << 8);
    w.channels = static_cast<std::uint16_t>(f[2] | f[3] << 8);
    w.rate = f[4] | f[5] << 8 | f[6] << 16;
    w.average = f[8] | f[9] << 8 | f[10] << 16;
    w.align = static_cast<std::uint16_t>(f[12] | f[13] << 8);
    w.bits = static_cast<std::uint16_t>(f[14] | f[15] << 8);
    return w;
}

TEST(MciWave, ARecordingIsSavedInTheFormatSet) {
    const struct {
        std::uint32_t flag;
        WaveFile expected;
    } cases[] = {
        {0x0010, {1, 1, 8, 1, 22050, 22050, 2205}},
        {0x0001, {1, 1, 8, 1, 11025, 11025, 1102}},
        {0x0800, {1, 2, 16, 4, 44100, 176400, 17640}},
        {0x0080, {1, 2, 16, 4, 22050, 88200, 8820}},
    };
    testsupport::TempWriteDir write{"mciwave"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        MciDevice mci;
        ASSERT_EQ(MciOpenWaveFile(mci, ""), 0u);
        EXPECT_EQ(MciSetWaveFormat(mci, c.flag), 0u);
        EXPECT_EQ(MciRecordToFile(mci, 100, ".\\tempfile.wav"), 0u);
        const WaveFile w = readWave(".\\tempfile.wav");
        EXPECT_EQ(w.tag, c.expected.tag);
        EXPECT_EQ(w.channels, c.expected.channels);
        EXPECT_EQ(w.bits, c.expected.bits);
        EXPECT_EQ(w.align, c.expected.align);
        EXPECT_EQ(w.rate, c.expected.rate);
        EXPECT_EQ(w.average, c.expected.average);
        EXPECT_EQ(w.dataSize, c.expected.dataSize);
        // Played back, it ends at once.
        EXPECT_EQ(MciSeekToStart(mci), 0u);
        EXPECT_EQ(MciPlayFromStart(mci, 0), 0u);
        EXPECT_TRUE(MciIsPlaybackDone(mci));
        EXPECT_EQ(MciClose(mci), 0u);
        EXPECT_FALSE(MciIsPlaybackDone(mci));
    }
    // A flag outside the table sets no usable format: the recording fails and what is saved after it
    // holds no samples.
    MciDevice mci;
    ASSERT_EQ(MciOpenWaveFile(mci, ""), 0u);
    MciSetWaveFormat(mci, 0x1000);
    EXPECT_NE(MciRecordToFile(mci, 100, ".\\tempfile.wav"), 0u);
    EXPECT_EQ(readWave(".\\tempfile.wav").dataSize, 0u);
    MciClose(mci);
}

TEST(MciWave, AWaveFileOpensAsAnElementAndItsLengthIsKnown) {
    testsupport::TempWriteDir write{"mciwave"};
    MciDevice recorder;
    ASSERT_EQ(MciOpenWaveFile(recorder, ""), 0u);
    MciSetWaveFormat(recorder, 0x0001);
    ASSERT_EQ(MciRecordToFile(recorder, 200, "take.wav"), 0u);
    MciClose(recorder);
    MciDevice player;
    ASSERT_EQ(MciOpenWaveAudio(player), 0u);
    ASSERT_EQ(MciOpenElement(player, "take.wav"), 0u);
    ASSERT_NE(player.element, 0u);
    platform::MciStatusParams length;
    length.item = platform::mci::statusLength;
    EXPECT_EQ(platform::mciSendCommand(player.element, platform::mci::status, platform::mci::statusItem, &length), 0u);
    EXPECT_EQ(length.returnValue, 200u);
    EXPECT_EQ(MciPlayElement(player, 0, 0), 0u);
    // Names outside the write directory are refused.
    EXPECT_NE(MciOpenElement(player, "..\\take.wav"), 0u);
    EXPECT_EQ(MciCloseElement(player), 0u);
    EXPECT_EQ(MciClose(player), 0u);
}

TEST(MciWave, SavingOutsideTheWriteDirectoryIsRefused) {
    testsupport::TempWriteDir write{"mciwave"};
    MciDevice mci;
    ASSERT_EQ(MciOpenWaveFile(mci, ""), 0u);
    for (const char* name : {"C:\\take.wav", "..\\take.wav", "sub/take.wav", ""})
        EXPECT_EQ(MciSaveToFile(mci, name), platform::mci::errorFileNotSaved) << name;
    EXPECT_EQ(MciSaveToFile(mci, ".\\take.wav"), 0u);
    EXPECT_TRUE(platform::fileExists(platform::joinPath(platform::currentWriteDirectory(), "take.wav")));
    MciClose(mci);
}

}  // namespace
