/*
 * Records, saves, plays and reads wave files through the commands and checks the files and results
 * they leave. Each test first makes a temporary write directory, because the names given to the
 * device are resolved there. The recording test reads the saved header back with readWave, since
 * readWaveSamples returns no format fields; the last test sets the samples reader and the device
 * against sox, file by file.
 */
#include "vm/multimedia/mciwave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "dmidecode.h"
#include "ipmisensors.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "testsupport.h"

namespace {

using namespace vm;

// The wave file a recording saved: its format fields and data size.
struct WaveFile {
    // The order of the fields is that of the expected rows below: {1, 1, 8, 1, 22050, 22050, 2205}
    // is tag 1, one channel, 8 bits, align 1, 22050 Hz, 22050 bytes a second and 2205 bytes of
    // data.
    std::uint16_t tag = 0, channels = 0, bits = 0, align = 0;
    std::uint32_t rate = 0, average = 0, dataSize = 0;
};

// A file that cannot be opened or has no format chunk gives all zeros; one without a data chunk
// gives its format and dataSize 0.
WaveFile readWave(const std::string& name) {
    WaveFile w;
    platform::MmioHandle file = platform::mmioOpenRead(platform::multimediaFilePath(name));
    platform::MmioChunk riff, fmt, data;
    if (!file || !platform::mmioDescend(*file, riff, nullptr, platform::fourCc('R', 'I', 'F', 'F'),
                                        platform::fourCc('W', 'A', 'V', 'E')) ||
        !platform::mmioDescend(*file, fmt, &riff, platform::fourCc('f', 'm', 't', ' ')))
        return w;
    // Zeroed first, so bytes that a short read does not fill count as 0.
    std::uint8_t f[16] = {};
    platform::mmioRead(*file, f, sizeof f);
    platform::mmioAscend(*file, fmt);
    if (platform::mmioDescend(*file, data, &riff, platform::fourCc('d', 'a', 't', 'a'))) w.dataSize = data.size;
    // The fields are little-endian: the bytes 22h 56h give 5622h, which is 22050.
    w.tag = static_cast<std::uint16_t>(f[0] | f[1] << 8);
    w.channels = static_cast<std::uint16_t>(f[2] | f[3] << 8);
    // Three bytes hold the values expected here; the largest, 176400, is 02B110h.
    w.rate = f[4] | f[5] << 8 | f[6] << 16;
    w.average = f[8] | f[9] << 8 | f[10] << 16;
    w.align = static_cast<std::uint16_t>(f[12] | f[13] << 8);
    w.bits = static_cast<std::uint16_t>(f[14] | f[15] << 8);
    return w;
}

TEST(MciWave, ARecordingIsSavedInTheFormatSet) {
    // The data size is the byte rate times 0.1 s, cut to whole blocks: 11025 bytes a second give
    // 1102, and 176400 give 17640.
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
        // Every round saves under the same name, so the save has to replace the file of the round
        // before.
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
        // The play command was sent without the wait flag and no time is allowed for it, so the
        // simulated device must reach the end within the call.
        EXPECT_TRUE(MciIsPlaybackDone(mci));
        EXPECT_EQ(MciClose(mci), 0u);
        // The id in `mci` outlives the close, so the status query fails, which reads as not done.
        EXPECT_FALSE(MciIsPlaybackDone(mci));
    }
    // A flag outside the table sets no usable format: the recording fails and what is saved after it
    // holds no samples.
    MciDevice mci;
    ASSERT_EQ(MciOpenWaveFile(mci, ""), 0u);
    // The flag is one bit past the table's last, 0x0800. The result is not checked here, as the
    // recording below has to show the failure.
    MciSetWaveFormat(mci, 0x1000);
    EXPECT_NE(MciRecordToFile(mci, 100, ".\\tempfile.wav"), 0u);
    // The last round left 8820 bytes under this name, so 0 also shows that the old take is gone.
    EXPECT_EQ(readWave(".\\tempfile.wav").dataSize, 0u);
    MciClose(mci);
}

TEST(MciWave, AWaveFileOpensAsAnElementAndItsLengthIsKnown) {
    testsupport::TempWriteDir write{"mciwave"};
    MciDevice recorder;
    ASSERT_EQ(MciOpenWaveFile(recorder, ""), 0u);
    MciSetWaveFormat(recorder, 0x0001);
    // At 11025 bytes a second, 200 ms are exactly 2205 bytes, so the length can come back as a
    // whole 200; 100 ms would be cut to 1102 bytes, a little short.
    ASSERT_EQ(MciRecordToFile(recorder, 200, "take.wav"), 0u);
    MciClose(recorder);
    MciDevice player;
    ASSERT_EQ(MciOpenWaveAudio(player), 0u);
    ASSERT_EQ(MciOpenElement(player, "take.wav"), 0u);
    ASSERT_NE(player.element, 0u);
    platform::MciStatusParams length;
    length.item = platform::mci::statusLength;
    // Sent directly, because no wrapper returns a length and MciIsPlaybackDone asks the device id,
    // not the element's.
    EXPECT_EQ(platform::mciSendCommand(player.element, platform::mci::status, platform::mci::statusItem, &length), 0u);
    EXPECT_EQ(length.returnValue, 200u);
    EXPECT_EQ(MciPlayElement(player, 0, 0), 0u);
    // Names outside the write directory are refused.
    EXPECT_NE(MciOpenElement(player, "..\\take.wav"), 0u);
    // The refused open did not change player.element, so this closes the first element.
    EXPECT_EQ(MciCloseElement(player), 0u);
    EXPECT_EQ(MciClose(player), 0u);
}

TEST(MciWave, SavingOutsideTheWriteDirectoryIsRefused) {
    testsupport::TempWriteDir write{"mciwave"};
    MciDevice mci;
    ASSERT_EQ(MciOpenWaveFile(mci, ""), 0u);
    // An absolute path, a step upwards, a subdirectory and an empty name each have to fail with
    // the same code.
    for (const char* name : {"C:\\take.wav", "..\\take.wav", "sub/take.wav", ""})
        EXPECT_EQ(MciSaveToFile(mci, name), platform::mci::errorFileNotSaved) << name;
    // The refusals leave the device usable, and a save works even though nothing was recorded.
    EXPECT_EQ(MciSaveToFile(mci, ".\\take.wav"), 0u);
    EXPECT_TRUE(platform::fileExists(platform::joinPath(platform::currentWriteDirectory(), "take.wav")));
    MciClose(mci);
}

// The wave files of testdata/wave (sound, damaged and edge ones) as the samples reader and the waveform
// device read them, and as sox reads the same bytes: the data's bytes, whether the file opens to play and
// its length in milliseconds. Where the two differ by design is listed in testdata/sox-differences.txt
// ("file|field|ours|sox's"); a new difference fails, and so does a listed one that is gone.
TEST(MciWave, DamagedAndEdgeWaveFilesReadAsSoxReadsThem) {
    if (!dmidecode::installed("sox") || !dmidecode::installed("soxi")) GTEST_SKIP() << "sox is needed";
    const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/src/vm/multimedia/testdata";
    const std::vector<std::string> files = testsupport::sortedFileNames(dir + "/wave");
    // Keeps a missing or nearly empty directory from passing with hardly anything compared.
    ASSERT_GE(files.size(), 5u);
    std::set<std::string> found;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        // A new directory for each file, so no case.raw of an earlier file can be taken for this
        // one's.
        testsupport::TempWriteDir write{"mciwavesox"};
        const std::string path = platform::joinPath(write.path, "case.wav");
        std::filesystem::copy_file(dir + "/wave/" + name, path);
        std::vector<std::uint8_t> samples;
        // The reader takes the full path, while the device below takes the bare name within the
        // write directory; both reach the same copy.
        const bool read = readWaveSamples(path, samples);
        MciDevice player;
        ASSERT_EQ(MciOpenWaveAudio(player), 0u);
        const bool opened = MciOpenElement(player, "case.wav") == 0;
        platform::MciStatusParams length;
        length.item = platform::mci::statusLength;
        if (opened) {
            EXPECT_EQ(platform::mciSendCommand(player.element, platform::mci::status, platform::mci::statusItem, &length), 0u);
        }
        MciClose(player);
        // Refusals are values like the sizes, so one side refusing what the other accepts is
        // recorded as a difference.
        const std::map<std::string, std::string> ours = {
            {"data", read ? std::to_string(samples.size()) : "refused"},
            {"open", opened ? "opened" : "refused"},
            {"length", opened ? std::to_string(length.returnValue) : "none"}};

        int rawStatus = -1, infoStatus = -1;
        const std::string raw = platform::joinPath(write.path, "case.raw");
        // For sox, -D turns off dithering, which could change sample bytes; for soxi, it prints
        // the duration in seconds.
        const std::string said = dmidecode::runTool({"sox", "-D", path, "-t", "raw", raw}, &rawStatus);
        const std::string seconds = dmidecode::runTool({"soxi", "-D", path}, &infoStatus);
        std::string theirData;
        if (rawStatus == 0) theirData = testsupport::readTextFile(raw);
        // The small addend keeps a product just under a whole number from losing a millisecond:
        // 199.9999999999 becomes 200, not 199.
        const std::map<std::string, std::string> theirs = {
            {"data", rawStatus == 0 ? std::to_string(theirData.size()) : "refused"},
            {"open", infoStatus == 0 ? "opened" : "refused"},
            // Whole milliseconds, as the device counts them.
            {"length", infoStatus == 0 ? std::to_string(static_cast<long>(std::stod(seconds) * 1000 + 1e-6)) : "none"}};
        // Both maps have the same three keys, so at() finds each field.
        for (const auto& [field, value] : ours)
            if (value != theirs.at(field)) found.insert(name + "|" + field + "|" + value + "|" + theirs.at(field));
        // Where both read the data, they read the same bytes.
        if (read && rawStatus == 0) {
            // Equal sizes would not show altered or shifted bytes, so the contents are compared
            // too.
            EXPECT_EQ(std::string(samples.begin(), samples.end()), theirData) << said;
        }
    }
    EXPECT_EQ(found, ipmisensors::listedDifferences(dir + "/sox-differences.txt"));
}

}  // namespace
