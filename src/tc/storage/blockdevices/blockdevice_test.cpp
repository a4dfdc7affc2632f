#include "tc/storage/blockdevices/blockdevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/streams/ptstream.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"

using blockdevicetest::FixtureDisk;

TEST(BlockDevice, NewObjectsCopiesAndStreamingKeepTheThreeMembers) {
    FixtureDisk fresh("", 10, 512);
    EXPECT_EQ(fresh.GetMaxBlocksPerAccess(), 250);
    EXPECT_EQ(fresh.HardErrorCount, 0);
    EXPECT_EQ(fresh.SoftErrorCount, 0);
    EXPECT_EQ(fresh.GetBlockCount(), fresh.QueryBlockCount());

    fresh.SetMaxBlocksPerAccess(-7);
    fresh.HardErrorCount = 0x01020304;
    fresh.SoftErrorCount = -2;
    FixtureDisk copy(fresh);
    EXPECT_EQ(copy.MaxBlocksPerAccess, -7);
    EXPECT_EQ(copy.HardErrorCount, 0x01020304);
    EXPECT_EQ(copy.SoftErrorCount, -2);

    optstream out;
    static_cast<BlockDevice&>(fresh).BlockDevice::Serialize(out, true, 0);
    ASSERT_EQ(out.buffer().size(), 12u);
    iptstream in(out.buffer(), iptstream::memory);
    FixtureDisk back("", 10, 512);
    static_cast<BlockDevice&>(back).BlockDevice::Serialize(in, false, 0);
    EXPECT_EQ(back.MaxBlocksPerAccess, -7);
    EXPECT_EQ(back.HardErrorCount, 0x01020304);
    EXPECT_EQ(back.SoftErrorCount, -2);
}

TEST(BlockDevice, AnAccessAfterAFailedOneReportsNoHardErrors) {
    storageiotest::IoFixture fixture;
    FixtureDisk disk(storageiotest::diskPath, 64, 512);
    disk.failWhen = [](const blockdevicetest::Access&, size_t n) { return n == 1; };
    std::vector<uint8_t> buffer(512 * 2);
    int32_t mode = 0;
    uint64_t block = 1;
    uint16_t count = 2;
    EXPECT_THROW(disk.AccessDevice(mode, block, count, buffer.data()), ZunError);
    EXPECT_EQ(disk.GetHardErrorCount(), 1);
    EXPECT_EQ(disk.AccessDevice(mode, block, count, buffer.data()), 2);
    EXPECT_EQ(disk.GetHardErrorCount(), 0);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[512], 3);
}
