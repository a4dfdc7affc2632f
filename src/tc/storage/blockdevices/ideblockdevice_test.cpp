#include "tc/storage/blockdevices/ideblockdevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace {

using storageiotest::IoFixture;

std::unique_ptr<IdeBlockDevice> diskAt(const std::string& path) {
    auto disk = std::make_unique<IdeBlockDevice>("ideDisk", false);
    disk->SetDrivePath(path);
    disk->SetBlockSize(512);
    disk->SetCaption("IDE Hard Disk 1");
    return disk;
}

std::vector<uint8_t> blobBlock(const std::string& file, uint64_t block) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes(512, 0);
    if (all.size() >= (block + 1) * 512) std::copy_n(all.begin() + static_cast<long>(block * 512), 512, bytes.begin());
    return bytes;
}

}  // namespace

// Reads give the blob's blocks, writes land in it at their address (the last block too), and the
// capacity is the drive's block count.
TEST(IdeBlockDevice, ReadsAndWritesTheDrivesBlocks) {
    IoFixture f;
    auto disk = diskAt(storageiotest::diskPath);
    EXPECT_EQ(disk->QueryBlockCount(), 64u);
    EXPECT_TRUE(disk->IsUnitReady());
    std::vector<uint8_t> buffer(2 * 512);
    int32_t mode = 0;
    uint64_t block = 3;
    uint16_t count = 2;
    EXPECT_EQ(disk->AccessDevice(mode, block, count, buffer.data()), 2);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), std::vector<uint8_t>(512, 4));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()), std::vector<uint8_t>(512, 5));

    for (uint64_t at : {uint64_t{1}, uint64_t{63}}) {
        std::vector<uint8_t> pattern(512);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + at);
        mode = 1;
        block = at;
        count = 1;
        disk->AccessDevice(mode, block, count, pattern.data());
        EXPECT_EQ(disk->GetHardErrorCount(), 0);
        std::vector<uint8_t> back(512);
        mode = 0;
        auto fresh = diskAt(storageiotest::diskPath);
        fresh->AccessDevice(mode, block, count, back.data());
        EXPECT_EQ(back, pattern) << "block " << at;
    }
    // The blob's last block, and one past it (zeros), read as dd reads the file.
    for (uint64_t at : {uint64_t{7}, uint64_t{8}}) {
        std::vector<uint8_t> back(512);
        mode = 0;
        block = at;
        count = 1;
        diskAt(storageiotest::diskPath)->AccessDevice(mode, block, count, back.data());
        EXPECT_EQ(back, blobBlock(f.disk().mediaFile, at)) << "block " << at;
    }
}

// Only reads and writes exist: any other mode is refused with the caption in the text, one hard error,
// cleared by the next good access; a drive that does not open is not ready and its access counts too.
TEST(IdeBlockDevice, InvalidModesAndFailedOpensCountHardErrors) {
    IoFixture f;
    auto disk = diskAt(storageiotest::diskPath);
    std::vector<uint8_t> buffer(512);
    int32_t mode = 2;
    uint64_t block = 0;
    uint16_t count = 1;
    try {
        disk->AccessDevice(mode, block, count, buffer.data());
        FAIL() << "mode 2 was taken";
    } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "Invalid Access Mode");
        EXPECT_EQ(error.text, "IDE Hard Disk 1: The invalid Mode=2");
        EXPECT_EQ(error.errorCode, "000000");
    }
    EXPECT_EQ(disk->GetHardErrorCount(), 1);
    mode = 0;
    count = 0;
    EXPECT_EQ(disk->AccessDevice(mode, block, count, buffer.data()), 0);
    EXPECT_EQ(disk->GetHardErrorCount(), 0);

    auto missing = diskAt(storageiotest::missingPath);
    EXPECT_FALSE(missing->IsUnitReady());
    EXPECT_EQ(missing->QueryBlockCount(), 0u);
    count = 1;
    EXPECT_THROW(missing->AccessDevice(mode, block, count, buffer.data()), ZunError);
    EXPECT_EQ(missing->GetHardErrorCount(), 1);
}

TEST(IdeBlockDevice, CopiesAndStreams) {
    IoFixture f;
    auto disk = diskAt(storageiotest::diskPath);
    disk->SetMaxBlocksPerAccess(256);
    disk->SoftErrorCount = 3;
    ASSERT_EQ(disk->QueryBlockCount(), 64u);

    std::unique_ptr<IdeBlockDevice> copy(disk->Clone());
    EXPECT_EQ(copy->GetBlockSize(), 512u);
    EXPECT_EQ(copy->GetMaxBlocksPerAccess(), 256);
    EXPECT_EQ(copy->GetSoftErrorCount(), 3);

    std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(*disk);
    auto* restored = dynamic_cast<IdeBlockDevice*>(owned.get());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetDrivePath(), storageiotest::diskPath);
    EXPECT_EQ(restored->GetBlockSize(), 512u);
    EXPECT_EQ(restored->GetMaxBlocksPerAccess(), 256);
    EXPECT_EQ(restored->GetSoftErrorCount(), 3);
    EXPECT_STREQ(restored->GetClassName(), "IdeBlockDevice");
}

TEST(IdeBlockDevice, SwapBytePairsTurnsIdentifyWordsIntoText) {
    uint8_t text[] = {'S', 'O', 'R', 'T', 'L', 'E', '!'};
    SwapBytePairs(text, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 7), "OSTREL!");
}
