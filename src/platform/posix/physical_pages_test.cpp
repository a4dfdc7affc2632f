#include "platform/physical_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/env.h"

namespace {

class PhysicalPages : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setLockRightForTest(true);
    platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(64 * platform::pageSize()));
  }
  void TearDown() override {
    platform::setLockRightForTest(std::nullopt);
    platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
    platform::setPhysicalFrameSource({}, false);
  }
};

// The window's line in /proc/self/maps, empty when none starts there.
std::string mapsLine(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  char start[32];
  std::snprintf(start, sizeof start, "%lx-", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
  while (std::getline(maps, line))
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

TEST_F(PhysicalPages, PagesMappedIntoWindowsAreTheSameMemoryAndAreInaccessibleOnceUnmapped) {
  const std::uint64_t page = platform::pageSize();
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(8));
  EXPECT_EQ(pages.count(), 8u);
  EXPECT_EQ(pages.frames().size(), 8u);

  auto* first = static_cast<std::uint8_t*>(platform::reserveWindow(4 * page));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(mapsLine(first).find("---p"), std::string::npos);
  ASSERT_TRUE(platform::mapPages(first, pages, 2, 4));
  std::memset(first, 0x5A, 4 * page);
  first[page] = 0x11;  // page 3 of the set

  auto* second = static_cast<std::uint8_t*>(platform::reserveWindow(2 * page));
  ASSERT_TRUE(platform::mapPages(second, pages, 3, 2));
  EXPECT_EQ(second[0], 0x11);
  EXPECT_EQ(second[page], 0x5A);
  EXPECT_NE(mapsLine(second).find("rw-s"), std::string::npos);

  std::uint64_t physical = 0;
  ASSERT_TRUE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first) + page + 12, physical));
  EXPECT_EQ(physical, pages.frames()[3] * page + 12);
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first) + 4 * page, physical));
  ASSERT_TRUE(platform::unmapPages(first, 4));
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first), physical));
  EXPECT_NE(mapsLine(first).find("---p"), std::string::npos);
  EXPECT_TRUE(platform::releaseWindow(first, 4 * page));
  EXPECT_EQ(mapsLine(first), "");
  EXPECT_EQ(second[0], 0x11);  // the pages outlive one window
  EXPECT_TRUE(platform::unmapPages(second, 2));
  EXPECT_TRUE(platform::releaseWindow(second, 2 * page));
}

TEST_F(PhysicalPages, GrantsUpToTheLimitAndNothingWithoutTheLockRight) {
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(1000));
  EXPECT_EQ(pages.count(), 64u);
  void* window = platform::reserveWindow(platform::pageSize());
  EXPECT_FALSE(platform::mapPages(window, pages, 64, 1));  // past the granted pages
  EXPECT_TRUE(platform::mapPages(window, pages, 63, 1));
  EXPECT_TRUE(platform::releaseWindow(window, platform::pageSize()));
  EXPECT_TRUE(pages.release());
  EXPECT_EQ(pages.count(), 0u);
  EXPECT_FALSE(pages.release());

  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", "0");
  EXPECT_FALSE(pages.allocate(1));
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(1 << 20));
  platform::setLockRightForTest(false);
  EXPECT_FALSE(platform::hasLockRight());
  EXPECT_FALSE(pages.allocate(1));
  EXPECT_EQ(pages.count(), 0u);
}

TEST_F(PhysicalPages, SimulatedFramesLieInOrderOverTheRanges) {
  const std::uint64_t page = platform::pageSize();
  // The first range holds two whole pages once its start is rounded up; the second one page.
  platform::setPhysicalFrameSource({{0x100000 + 1, 3 * page - 1}, {0x40000000, page}}, false);
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(4));
  const std::vector<std::uint64_t> expected = {0x100000 / page + 1, 0x100000 / page + 2, 0x40000000 / page, 0};
  EXPECT_EQ(pages.frames(), expected);
}

TEST_F(PhysicalPages, AddressLimitsArePageAlignedBounds) {
  EXPECT_GE(platform::lowestApplicationAddress(), platform::pageSize());
  EXPECT_GT(platform::highestApplicationAddress(), platform::lowestApplicationAddress());
  EXPECT_EQ(platform::pageSize() & (platform::pageSize() - 1), 0u);
}

}  // namespace
