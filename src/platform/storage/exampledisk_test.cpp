// The example disk controller answers from the installed disks, record by record as its layout says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/storage/example_disks.h"
#include "platform/storage/exampledisk_layout.h"

namespace {

class ExampleDiskController : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setExampleDisks({{"Bay 1", 1024, false}, {std::string(60, 'M'), 7, true}});
    int error = -1;
    device = platform::openDevice(exampledisk::deviceName, &error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(error, 0);
  }
  void TearDown() override { platform::clearExampleDisks(); }
  std::unique_ptr<platform::Device> device;
};

TEST_F(ExampleDiskController, AnswersTheCountAndEachDisksRecord) {
  exampledisk::DiskCount count{99};
  std::uint32_t returned = 0;
  ASSERT_EQ(device->control(exampledisk::ioctlGetDiskCount, nullptr, 0, &count, sizeof count, &returned), 0);
  EXPECT_EQ(returned, sizeof count);
  EXPECT_EQ(count.count, 2u);

  exampledisk::DiskInfoRequest request{1};
  exampledisk::DiskInfo info;
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(device->control(exampledisk::ioctlGetDiskInfo, &request, sizeof request, &info, sizeof info, &returned), 0);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_EQ(info.index, 1u);
  EXPECT_EQ(info.health, exampledisk::healthFailing);
  EXPECT_EQ(info.blocks, 7u);
  EXPECT_EQ(std::string(info.model, sizeof info.model), std::string(40, 'M'));  // cut, no NUL

  request.index = 0;
  ASSERT_EQ(device->control(exampledisk::ioctlGetDiskInfo, &request, sizeof request, &info, sizeof info, &returned), 0);
  EXPECT_EQ(info.health, exampledisk::healthGood);
  EXPECT_EQ(std::string(info.model), "Bay 1");  // NUL-padded
  EXPECT_EQ(info.model[sizeof info.model - 1], '\0');
}

TEST_F(ExampleDiskController, RefusesBadRequests) {
  exampledisk::DiskInfo info{};
  exampledisk::DiskInfoRequest request{2};
  std::uint32_t returned = 5;
  const struct {
    const char* what;
    std::uint32_t code;
    const void* in;
    std::uint32_t inSize;
    std::uint32_t outSize;
    int error;
  } cases[] = {
      {"index beyond the count", exampledisk::ioctlGetDiskInfo, &request, sizeof request, sizeof info,
       platform::deviceErrorInvalidParameter},
      {"request too short", exampledisk::ioctlGetDiskInfo, &request, 2, sizeof info,
       platform::deviceErrorInvalidParameter},
      {"answer buffer too small", exampledisk::ioctlGetDiskCount, nullptr, 0, 3,
       platform::deviceErrorInsufficientBuffer},
      {"unknown code", 0x00072FFC, nullptr, 0, sizeof info, platform::deviceErrorNotSupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device->control(c.code, c.in, c.inSize, &info, c.outSize, &returned), c.error) << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
}

TEST(ExampleDiskControllerAbsent, DoesNotOpenWithoutDisks) {
  platform::clearExampleDisks();
  int error = 0;
  EXPECT_EQ(platform::openDevice(exampledisk::deviceName, &error), nullptr);
  EXPECT_EQ(error, platform::deviceErrorFileNotFound);
}

}  // namespace
