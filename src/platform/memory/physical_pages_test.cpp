#include "platform/memory/physical_pages.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/env.h"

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

TEST_F(PhysicalPages, PagesMoveBetweenWindowsWithTheirContentsAndAreInaccessibleOnceUnmapped) {
  const std::uint64_t page = platform::pageSize();
  platform::setPhysicalFrameSource({{0x100000, 8 * page}}, false);
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(8));
  EXPECT_EQ(pages.count(), 8u);
  EXPECT_EQ(pages.frames().size(), 8u);

  auto* first = static_cast<std::uint8_t*>(platform::reserveWindow(4 * page));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(mapsLine(first).find("---p"), std::string::npos);
  ASSERT_TRUE(platform::mapPages(first, pages, 2, 4));
  EXPECT_NE(mapsLine(first).find("rw-p"), std::string::npos);
  std::memset(first, 0x5A, 4 * page);
  first[page] = 0x11;  // page 3 of the set

  // A page is mapped at one address at a time.
  auto* second = static_cast<std::uint8_t*>(platform::reserveWindow(2 * page));
  EXPECT_FALSE(platform::mapPages(second, pages, 3, 2));
  EXPECT_FALSE(platform::mapPages(first, pages, 0, 1)) << "the window is taken";
  EXPECT_NE(mapsLine(second).find("---p"), std::string::npos);

  std::uint64_t physical = 0;
  ASSERT_TRUE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first) + page + 12, physical));
  EXPECT_EQ(physical, pages.frames()[3] * page + 12);
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first) + 4 * page, physical));
  ASSERT_TRUE(platform::unmapPages(first, 4));
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(first), physical));
  EXPECT_NE(mapsLine(first).find("---p"), std::string::npos);
  EXPECT_TRUE(platform::releaseWindow(first, 4 * page));
  EXPECT_EQ(mapsLine(first), "");

  ASSERT_TRUE(platform::mapPages(second, pages, 3, 2));
  EXPECT_EQ(second[0], 0x11);  // the pages outlive their window
  EXPECT_EQ(second[page], 0x5A);
  second[1] = 0x22;
  // Released with its pages mapped, a window gives them back to the set first.
  EXPECT_TRUE(platform::releaseWindow(second, 2 * page));
  auto* third = static_cast<std::uint8_t*>(platform::reserveWindow(8 * page));
  ASSERT_TRUE(platform::mapPages(third, pages, 0, 8));
  EXPECT_EQ(third[3 * page + 1], 0x22);
  EXPECT_EQ(third[4 * page], 0x5A);
  EXPECT_EQ(third[0], 0) << "a page never written reads zero";

  // Giving the set back takes its pages out of the window, which stays reserved.
  EXPECT_TRUE(pages.release());
  EXPECT_NE(mapsLine(third).find("---p"), std::string::npos);
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(third), physical));
  EXPECT_TRUE(platform::releaseWindow(third, 8 * page));
}

// Whether any of the address space at `address` is mapped.
bool addressMapped(const void* address) {
  unsigned char resident = 0;
  return ::mincore(const_cast<void*>(address), platform::pageSize(), &resident) == 0 || errno != ENOMEM;
}

std::uint64_t lockedKilobytes();

// Pages let go are dropped for good: no window maps any of them again, the pages kept are untouched,
// and the window's address space and lock go with the set.
TEST_F(PhysicalPages, PagesLetGoAreMappedNoMoreAndThePagesKeptKeepTheirContents) {
  const std::uint64_t page = platform::pageSize(), lockedBefore = lockedKilobytes();
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(16));
  auto* window = static_cast<std::uint8_t*>(platform::reserveWindow(8 * page));
  ASSERT_TRUE(platform::mapPages(window, pages, 0, 4));
  std::memset(window, 0x5A, 4 * page);
  ASSERT_TRUE(platform::unmapPages(window, 8));

  auto* gone = static_cast<std::uint8_t*>(platform::reserveWindow(4 * page));
  EXPECT_FALSE(platform::dropPages(gone, 4)) << "a window without pages";
  ASSERT_TRUE(platform::mapPages(gone, pages, 4, 4));
  std::memset(gone, 0xA5, 4 * page);
  EXPECT_FALSE(platform::dropPages(gone, 2)) << "fewer pages than the window holds";
  ASSERT_TRUE(platform::dropPages(gone, 4));
  std::uint64_t physical = 0;
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(gone), physical));
  EXPECT_FALSE(platform::dropPages(gone, 4)) << "dropped once";
  const struct {
    std::uint64_t first, count;
  } overlapping[] = {{4, 4}, {3, 2}, {7, 1}, {0, 8}};
  for (const auto& range : overlapping)
    EXPECT_FALSE(platform::mapPages(window, pages, range.first, range.count)) << range.first << "+" << range.count;

  ASSERT_TRUE(platform::mapPages(window, pages, 8, 8)) << "the pages after them";
  EXPECT_EQ(window[0], 0);
  ASSERT_TRUE(platform::unmapPages(window, 8));
  ASSERT_TRUE(platform::mapPages(window, pages, 0, 4)) << "the pages before them";
  for (std::uint64_t at = 0; at < 4 * page; at += 512) ASSERT_EQ(window[at], 0x5A) << at;
  EXPECT_TRUE(platform::releaseWindow(window, 8 * page));

  EXPECT_TRUE(pages.release());
  EXPECT_FALSE(addressMapped(gone));
  EXPECT_EQ(lockedKilobytes(), lockedBefore);
}

// The process's locked memory, from its status.
std::uint64_t lockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::stoull(line.substr(6));
  return UINT64_MAX;
}

struct LockCase {
  const char* what;
  std::uint64_t limitPages;  // the lock limit, without CAP_IPC_LOCK, when fewer than all are locked
  std::uint64_t lockedPages;
  std::uint64_t pages = 64;  // a large set is backed in slices, in parallel
};

// In a child: 0 when the case's pages are granted, its share locked, all backed and keeping what was
// written, and nothing is left once they are given back; otherwise the number of the check that failed.
int grantUnderLockLimit(const LockCase& c) {
  const std::uint64_t page = platform::pageSize(), pages = c.pages;
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(pages * page));
  if (c.lockedPages < pages) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ::syscall(SYS_capget, &header, data);
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    const rlimit limit{c.limitPages * page, c.limitPages * page};
    if (::syscall(SYS_capset, &header, data) != 0 || ::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 10;
  }
  platform::PhysicalPageSet set;
  if (!set.allocate(pages) || set.count() != pages) return 11;
  if (set.lockedBytes() != c.lockedPages * page) return 12;
  std::vector<unsigned char> resident(pages);
  if (::mincore(set.view(), pages * page, resident.data()) != 0) return 13;
  for (unsigned char r : resident)
    if (!(r & 1)) return 13;
  auto* window = static_cast<std::uint8_t*>(platform::reserveWindow(pages * page));
  if (!platform::mapPages(window, set, 0, pages)) return 14;
  for (std::uint64_t n = 0; n < pages; ++n) window[n * page] = static_cast<std::uint8_t>(n + 1);
  if (!platform::unmapPages(window, pages) || !platform::mapPages(window, set, 0, pages)) return 14;
  for (std::uint64_t n = 0; n < pages; ++n)
    if (window[n * page] != static_cast<std::uint8_t>(n + 1)) return 15;
  if (set.lockedBytes() != c.lockedPages * page) return 16;
#if !defined(__SANITIZE_ADDRESS__)  // whose mlock locks nothing
  if (lockedKilobytes() * 1024 != c.lockedPages * page) return 17;
#endif
  // Given back, the set leaves nothing locked or mapped behind.
  void* view = set.view();
  if (!set.release() || lockedKilobytes() != 0 || !mapsLine(view).empty()) return 18;
  return 0;
}

// Every granted page is backed before its first touch, locked or not, and a window over pages on both
// sides of the lock limit keeps what was written and the lock's count.
TEST_F(PhysicalPages, EveryGrantedPageIsBackedAndOnlyTheLimitIsLocked) {
  for (const LockCase& c : {LockCase{"no limit", 64, 64}, LockCase{"a limit of 16 pages", 16, 16},
                            LockCase{"a limit of 0", 0, 0}, LockCase{"64 MB, a limit of 16 pages", 16, 16, 16384},
                            LockCase{"64 MB, no limit", 16384, 16384, 16384}})
    EXPECT_EXIT(::_exit(grantUnderLockLimit(c)), ::testing::ExitedWithCode(0), "") << c.what;
}

// The described stuck bit shows in loads of the byte while its page is mapped, only in the chosen set,
// whatever was written, and in every word that holds the byte.
TEST_F(PhysicalPages, AStuckBitShowsInLoadsOfItsByteInTheChosenSetOnly) {
  const std::uint64_t page = platform::pageSize();
  auto loadAt = [](const std::uint8_t* at, unsigned width) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, at, width);
    return platform::withStuckBit(at, raw, width);
  };
  platform::PhysicalPageSet probe;
  ASSERT_TRUE(probe.allocate(1));
  const std::uint32_t next = probe.number() + 1;
  probe.release();
  // Byte 5 of the set's page 2, bit 4 held at 1.
  platform::setStuckBit(platform::StuckBit{2 * page + 5, 4, true, next});
  for (std::uint32_t set = next; set <= next + 1; ++set) {
    SCOPED_TRACE(set);
    platform::PhysicalPageSet pages;
    ASSERT_TRUE(pages.allocate(4));
    ASSERT_EQ(pages.number(), set);
    auto* window = static_cast<std::uint8_t*>(platform::reserveWindow(2 * page));
    ASSERT_TRUE(platform::mapPages(window, pages, 1, 2));
    std::memset(window, 0, 2 * page);
    const std::uint8_t* byte = window + page + 5;
    const std::uint64_t expected = set == next ? 0x10 : 0;
    EXPECT_EQ(loadAt(byte, 8), expected);
    EXPECT_EQ(loadAt(byte - 5, 8), expected << 40);
    EXPECT_EQ(loadAt(byte - 2, 4), expected << 16);
    EXPECT_EQ(loadAt(byte + 1, 8), 0u);
    EXPECT_EQ(loadAt(byte - 8, 8), 0u);
    ASSERT_TRUE(platform::unmapPages(window, 2));
    // Pages 0 and 1 of the set do not hold it.
    ASSERT_TRUE(platform::mapPages(window, pages, 0, 2));
    std::memset(window, 0, 2 * page);
    EXPECT_EQ(loadAt(window + page + 5, 8), 0u);
    EXPECT_TRUE(platform::releaseWindow(window, 2 * page));
  }
  platform::setStuckBit(std::nullopt);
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

TEST_F(PhysicalPages, TheLimitIsDecimalOrHexadecimalAfter0xAndAnythingElseTheDefault) {
  // Not octal after a leading 0, no sign, no blank: those take the default.
  const struct {
    const char* text;
    std::optional<std::uint64_t> limit;  // none: the default
  } cases[] = {
      {"0", 0},          {"4096", 4096},       {"0100", 100},       {"0x100", 0x100},   {"0X1f", 0x1F},
      {"-1", {}},        {"+4096", {}},        {" 4096", {}},       {"4096x", {}},      {"0x", {}},
      {"0x-1", {}},      {"0x 1", {}},         {"abc", {}},         {"", {}},
  };
  for (const auto& c : cases) {
    platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
    const std::uint64_t standard = platform::physicalMemoryLimit();
    platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", c.text);
    EXPECT_EQ(platform::physicalMemoryLimit(), c.limit.value_or(standard)) << "'" << c.text << "'";
  }
}

TEST_F(PhysicalPages, SimulatedFramesLieInOrderOverTheRanges) {
  const std::uint64_t page = platform::pageSize();
  // The first range holds two whole pages once its start is rounded up; the second one page.
  platform::setPhysicalFrameSource({{0x100000 + 1, 3 * page - 1}, {0x40000000, page}}, false);
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(4));
  const std::vector<std::uint64_t> expected = {0x100000 / page + 1, 0x100000 / page + 2, 0x40000000 / page,
                                               platform::noFrame};
  EXPECT_EQ(pages.frames(), expected);
  // The page the ranges cannot hold has no physical address, never one in the first page of memory.
  auto* window = static_cast<std::uint8_t*>(platform::reserveWindow(4 * page));
  ASSERT_TRUE(platform::mapPages(window, pages, 0, 4));
  std::uint64_t physical = 0;
  ASSERT_TRUE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(window) + 2 * page + 8, physical));
  EXPECT_EQ(physical, 0x40000000u + 8);
  physical = 5;
  EXPECT_FALSE(platform::physicalAddressOf(reinterpret_cast<std::uintptr_t>(window) + 3 * page + 8, physical));
  EXPECT_EQ(physical, 5u);
  EXPECT_TRUE(platform::releaseWindow(window, 4 * page));
}

TEST_F(PhysicalPages, AddressLimitsArePageAlignedBounds) {
  EXPECT_GE(platform::lowestApplicationAddress(), platform::pageSize());
  EXPECT_GT(platform::highestApplicationAddress(), platform::lowestApplicationAddress());
  EXPECT_EQ(platform::pageSize() & (platform::pageSize() - 1), 0u);
}

}  // namespace
