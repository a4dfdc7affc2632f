/*
 * Checks the page-backed and heap allocators on small ranges, comparing the values Open returns,
 * the contents of chunks, the debug messages and the state left after closing. The fixture forces
 * the lock right on and caps the pages through an environment variable, so results do not hang on
 * the rights of the account running the tests. Some tests also simulate the physical frame ranges,
 * which makes frame numbers predictable. Debug output goes to stderr and is captured around the
 * calls that write it.
 */
#include "allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "memoryerror.h"
#include "platform/memory/physical_pages.h"
#include "platform/os/env.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "vm/hardware/drivertestsupport.h"

namespace {

// Sizes below are multiples of this, so the tests follow the machine's page size instead of
// assuming one.
const std::uint64_t page = platform::pageSize();

// Locked pages under a limit of `limitPages`, the debug output captured.
class UserSpaceAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setLockRightForTest(true);
    // The default cap for the tests here. A range of up to 64 pages is granted in full, a longer
    // one is cut.
    limitPages(64);
    setDebugOutputEnabled(true);
  }
  // The overrides live in the platform layer and the environment, not in the fixture object, so
  // they would reach the next test if they were not undone here.
  void TearDown() override {
    setDebugOutputEnabled(false);
    platform::setLockRightForTest(std::nullopt);
    platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
    platform::setPhysicalFrameSource({}, false);
  }
  // The variable holds bytes: 64 pages of 4096 bytes are written as 262144.
  static void limitPages(std::uint64_t pages) {
    platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(pages * page));
  }
};

TEST_F(UserSpaceAllocator, OpenRaisesTheChunkSizeAndStartAndShrinksTheRangeToTheGrantedPages) {
  const std::uint64_t lowest = platform::lowestApplicationAddress();
  // pagesAsked is what the clipped range holds and granted what the cap leaves of it. Where the
  // two differ, shrunk is true and Open must move the end.
  struct Case {
    std::uint64_t start, end, chunkSize;
    std::uint64_t pagesAsked, granted, chunkSizeAfter, chunkCount;
    bool shrunk;
  } cases[] = {
      // Below the page size the chunk becomes one page; the start rises to the lowest address.
      {0, lowest + 16 * page, 1000, 16, 16, page, 16, false},
      // Asking more than the limit is granted the limit: the range ends at the granted pages and a last
      // partial chunk is not offered.
      {lowest, lowest + 100 * page, 20 * page, 100, 64, 20 * page, 3, true},
      {lowest + page, lowest + page + 64 * page + 5, 8 * page, 64, 64, 8 * page, 8, false},
  };
  // In the second row 64 pages hold three chunks of 20, with 4 pages left over. In the third the 5
  // extra bytes make no page, so 64 pages are asked for and granted, and the end keeps its 5
  // bytes.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pagesAsked);
    WindowsUserSpaceAllocator allocator;
    // No row expects 12345, so a chunkCount that Open failed to write would show.
    std::uint64_t start = k.start, end = k.end, chunkSize = k.chunkSize, chunkCount = 12345;
    testing::internal::CaptureStderr();
    allocator.Open(start, end, chunkSize, chunkCount);
    const std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_NE(debug.find(formatString("This computer has page size 0x%x.\n", static_cast<unsigned>(page))),
              std::string::npos);
    EXPECT_NE(debug.find(formatString("Requesting 0x%x pages of memory.\nRequesting a PFN array of 0x%x bytes.\n",
                                      static_cast<unsigned>(k.pagesAsked), static_cast<unsigned>(k.pagesAsked * 8))),
              std::string::npos);
    // Tested both ways: the message has to be there when pages are missing and absent when all
    // were granted.
    EXPECT_EQ(debug.find("Allocated only") != std::string::npos, k.shrunk) << debug;
    if (k.shrunk) {
      EXPECT_NE(debug.find(formatString("Allocated only 0x%x pages.\n", static_cast<unsigned>(k.granted))),
                std::string::npos);
    }
    EXPECT_EQ(start, std::max(k.start, lowest));
    // Uses the start as Open returned it, since the shortened end is counted from the raised
    // start.
    EXPECT_EQ(end, k.shrunk ? start + k.granted * page : k.end);
    EXPECT_EQ(chunkSize, k.chunkSizeAfter);
    EXPECT_EQ(chunkCount, k.chunkCount);
    EXPECT_EQ(allocator.pageCount, k.granted);
    allocator.Close();
    EXPECT_EQ(allocator.pageFrames, nullptr);
  }
}

TEST_F(UserSpaceAllocator, NoLockRightOrNoPagesFailsInsteadOfTestingNothing) {
  const std::uint64_t lowest = platform::lowestApplicationAddress();
  // The last two ranges fail for want of a whole page: page - 1 bytes divide to 0 pages, and the
  // range from 0 to the lowest address is empty once its start has been raised.
  struct Case {
    const char* why;
    bool right;
    std::uint64_t limit, start, end;
  } cases[] = {
      {"no lock right", false, 64, lowest, lowest + 8 * page},
      {"a limit of no pages", true, 0, lowest, lowest + 8 * page},
      {"a range below one page", true, 64, lowest, lowest + page - 1},
      {"a range wholly below the lowest address", true, 64, 0, lowest},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    platform::setLockRightForTest(k.right);
    limitPages(k.limit);
    WindowsUserSpaceAllocator allocator;
    std::uint64_t start = k.start, end = k.end, chunkSize = page, chunkCount = 7;
    testing::internal::CaptureStderr();
    try {
      allocator.Open(start, end, chunkSize, chunkCount);
      ADD_FAILURE() << "opened";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "Cannot allocate physical pages");
      EXPECT_EQ(error.text, "");
      EXPECT_EQ(error.seed, "");
    }
    // The failed Open left no page set behind, so this must return null. It logs as well, so the
    // capture ends only after it.
    EXPECT_EQ(allocator.AllocateChunk(k.start, page), nullptr);
    const std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_NE(debug.find("Internal Error, Cannot allocate physical pages \n"), std::string::npos);
    // The privilege message belongs to the first case alone; the other three hold the right and
    // fail on the page count.
    EXPECT_EQ(debug.find("privilege") != std::string::npos, !k.right);
    // Open throws before it writes the count, so the caller's value is still there.
    EXPECT_EQ(chunkCount, 7u);
  }
}

TEST_F(UserSpaceAllocator, ChunksMapTheirOwnPagesIntoOneWindowThatIsGoneAfterRelease) {
  WindowsUserSpaceAllocator allocator;
  // 64 pages is exactly the fixture's cap, so nothing is cut and 16-page chunks come to 4.
  std::uint64_t start = platform::lowestApplicationAddress(), end = start + 64 * page, chunkSize = 16 * page,
                chunkCount = 0;
  testing::internal::CaptureStderr();
  allocator.Open(start, end, chunkSize, chunkCount);
  ASSERT_EQ(chunkCount, 4u);

  // Each chunk's first word names the chunk; reading them back through new windows finds each one's own.
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    auto* chunk = static_cast<std::uint64_t*>(allocator.AllocateChunk(start + i * chunkSize, chunkSize));
    ASSERT_NE(chunk, nullptr);
    chunk[0] = 0xC0DE0000 + i;
    // Marks the last 64-bit word too, so a wrong page at the end of the window is noticed as well
    // as one at the start.
    chunk[chunkSize / 8 - 1] = ~i;
    allocator.ReleaseChunk();
    // Only the address is used here; the memory behind it may no longer be read.
    EXPECT_FALSE(windowMapped(chunk));
    EXPECT_EQ(allocator.window, nullptr);
  }
  // Another chunk has been mapped since this one was written, so its contents must have stayed
  // with its pages while they were unmapped.
  auto* third = static_cast<std::uint64_t*>(allocator.AllocateChunk(start + 2 * chunkSize, chunkSize));
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(windowMapped(third));
  EXPECT_EQ(third[0], 0xC0DE0002u);
  EXPECT_EQ(third[chunkSize / 8 - 1], ~std::uint64_t{2});
  // currentPage 0x20 is 2 chunks of 16 pages, 0x40 is the 64 pages granted and 0x200 is 64 entries
  // of 8 bytes.
  EXPECT_EQ(allocator.message,
            formatString("[AllocateChunk] current = 0x%X, length = %lu, currentPage = 0x20 \n pageSize = 0x%X, "
                         "PFNArraySize = 0x200, numberOfPages = 0x40\n",
                         static_cast<unsigned>(start + 2 * chunkSize), static_cast<unsigned long>(chunkSize),
                         static_cast<unsigned>(page)));
  allocator.ReleaseChunk();

  // Past the granted pages: no chunk.
  EXPECT_EQ(allocator.AllocateChunk(start + 3 * chunkSize + page, chunkSize), nullptr);
  // That position is page 49, and 49 + 16 = 65 is one more than the 64 granted.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No more page to allocate. Done...\n"), std::string::npos);
  allocator.Close();
}

// A retired chunk's pages are let go: allocating it again gives nothing (no pages that lost what was
// written handed out as if they held it), and the chunks on both sides keep theirs.
TEST_F(UserSpaceAllocator, ARetiredChunkIsAllocatedNoMoreAndTheOthersKeepTheirContents) {
  WindowsUserSpaceAllocator allocator;
  // Three chunks, so the retired one in the middle has a neighbour on each side.
  std::uint64_t start = platform::lowestApplicationAddress(), end = start + 48 * page, chunkSize = 16 * page,
                chunkCount = 0;
  testing::internal::CaptureStderr();
  allocator.Open(start, end, chunkSize, chunkCount);
  ASSERT_EQ(chunkCount, 3u);
  void* retired = nullptr;
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    auto* chunk = static_cast<std::uint64_t*>(allocator.AllocateChunk(start + i * chunkSize, chunkSize));
    ASSERT_NE(chunk, nullptr);
    chunk[0] = 0xC0DE0000 + i;
    chunk[chunkSize / 8 - 1] = ~i;
    if (i == 1) {
      retired = chunk;
      allocator.RetireChunk();
    } else {
      allocator.ReleaseChunk();
    }
    EXPECT_EQ(allocator.window, nullptr);
  }
  // The page count still covers this chunk (16 + 16 is within 48), so the refusal comes after the
  // bounds check, when its pages are to be mapped.
  EXPECT_EQ(allocator.AllocateChunk(start + chunkSize, chunkSize), nullptr);
  EXPECT_EQ(allocator.window, nullptr);
  for (std::uint64_t i : {0, 2}) {
    auto* chunk = static_cast<std::uint64_t*>(allocator.AllocateChunk(start + i * chunkSize, chunkSize));
    ASSERT_NE(chunk, nullptr) << i;
    EXPECT_EQ(chunk[0], 0xC0DE0000 + i);
    EXPECT_EQ(chunk[chunkSize / 8 - 1], ~i);
    // Retiring these as well leaves no chunk of the set undropped by the time Close runs.
    allocator.RetireChunk();
  }
  testing::internal::GetCapturedStderr();
  allocator.Close();
  // The retired window's address space went with the pages.
  unsigned char resident = 0;
  // mincore fails with ENOMEM for an address that is not mapped, so this shows the window is gone
  // without touching it.
  EXPECT_NE(::mincore(retired, page, &resident), 0);
  EXPECT_EQ(errno, ENOMEM);
}

TEST_F(UserSpaceAllocator, ThePageFrameDumpListsEightFramesALineOverTheSimulatedRanges) {
  // The dump is read back below by a relative name, so a directory of its own keeps other output
  // out of the comparison.
  InTempDirectory cwd;
  // Ten pages span both ranges. With 4096-byte pages the frames are 0x100 to 0x105, then 0x200 to
  // 0x203.
  platform::setPhysicalFrameSource({{0x100000, 6 * page}, {0x200000, 4 * page}}, false);
  WindowsUserSpaceAllocator allocator;
  std::uint64_t start = platform::lowestApplicationAddress(), end = start + 10 * page, chunkSize = page,
                chunkCount = 0;
  testing::internal::CaptureStderr();
  allocator.Open(start, end, chunkSize, chunkCount);
  testing::internal::GetCapturedStderr();
  allocator.DumpState();
  std::string expected = " Dump of pfn table:\n\n0000:  ";
  for (int i = 0; i < 10; ++i) {
    const std::uint64_t frame = (i < 6 ? 0x100000 + i * page : 0x200000 + (i - 6) * page) / page;
    // DumpState breaks the line after the eighth frame and heads the next with its index. Ten
    // frames leave the second line unfinished, so no newline ends the text.
    if (i == 8) expected += "\n0008:  ";
    expected += formatString("%04X ", static_cast<unsigned>(frame));
  }
  std::ifstream file("rambench-details.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), expected);
  allocator.Close();
}

TEST_F(UserSpaceAllocator, AnErrorInAChunkHasThePhysicalAddressOfItsSimulatedFrame) {
  InTempDirectory cwd;
  drivertest::runKernelDriver();
  platform::setPhysicalFrameSource({{0x80000000ull, 2 * page}, {0x100000000ull, 64 * page}}, false);
  WindowsUserSpaceAllocator allocator;
  std::uint64_t start = platform::lowestApplicationAddress(), end = start + 16 * page, chunkSize = 4 * page,
                count = 0;
  testing::internal::CaptureStderr();
  allocator.Open(start, end, chunkSize, count);
  auto* chunk = static_cast<std::uint8_t*>(allocator.AllocateChunk(start + chunkSize, chunkSize));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(chunk, nullptr);
  // The chunk's pages are the set's 4-7: the second range's pages 2-5.
  const MemoryError inside(reinterpret_cast<std::uintptr_t>(chunk) + page + 8, 1, 0, "", memoryCompareMismatch);
  // The address lies in page 1 of the chunk, which is page 5 of the set. The first range supplies
  // 2 pages, so that is page 3 of the second range, and the 8 bytes carry over.
  EXPECT_EQ(inside.physicalAddress, 0x100000000ull + 3 * page + 8);
  allocator.ReleaseChunk();
  const MemoryError released(reinterpret_cast<std::uintptr_t>(chunk), 1, 0, "", memoryCompareMismatch);
  // With the window released the address belongs to no chunk, and the error has 0 for its physical
  // address.
  EXPECT_EQ(released.physicalAddress, 0u);
  allocator.Close();
}

TEST_F(UserSpaceAllocator, CopiesAndRestoredAllocatorsStartClosedAndEmpty) {
  WindowsUserSpaceAllocator allocator;
  std::uint64_t start = platform::lowestApplicationAddress(), end = start + 8 * page, chunkSize = page, count = 0;
  testing::internal::CaptureStderr();
  allocator.Open(start, end, chunkSize, count);
  // Left allocated, so Assign below has both a window and a page set to give up.
  ASSERT_NE(allocator.AllocateChunk(start, page), nullptr);
  testing::internal::GetCapturedStderr();
  std::unique_ptr<Persistent> copy(allocator.Clone());
  auto* fresh = dynamic_cast<WindowsUserSpaceAllocator*>(copy.get());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->pageCount, 0u);
  EXPECT_EQ(fresh->window, nullptr);
  // Saved now because Assign clears the member.
  void* window = allocator.window;
  allocator.Assign(*fresh);
  EXPECT_EQ(allocator.pageCount, 0u);
  EXPECT_EQ(allocator.pageFrames, nullptr);
  EXPECT_FALSE(windowMapped(window));

  for (const char* name : {"WindowsUserSpaceAllocator", "VirtualAllocator"}) {
    PersistentFactory factory = findPersistentClass(name);
    ASSERT_NE(factory, nullptr) << name;
    std::unique_ptr<Persistent> made(factory());
    EXPECT_STREQ(made->GetClassName(), name);
  }
}

TEST(VirtualAllocator, ChunksAreRoundedUpZeroFilledAndIntactOnlyWithoutAZeroByte) {
  VirtualAllocator allocator;
  std::uint64_t start = 0, end = 100 << 20, chunkSize = 32 << 20, count = 0;
  allocator.Open(start, end, chunkSize, count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(end, 100u << 20);
  EXPECT_EQ(chunkSize, 32u << 20);

  // The zero is put at the first and at the last byte, so a scan that missed either end of the
  // block would fail.
  struct Case {
    std::uint64_t length;
    int zeroAt;  // -1: none
    bool intact;
  } cases[] = {{4 << 20, -1, true}, {64, 0, false}, {64, 63, false}, {1, -1, true}};
  for (const Case& k : cases) {
    auto* chunk = static_cast<std::uint8_t*>(allocator.AllocateChunk(12345, k.length));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(std::memchr(chunk, 1, k.length), nullptr);  // all zero
    // Still false after allocation: the verdict is formed only when the chunk is released.
    EXPECT_FALSE(allocator.IsChunkIntact());
    std::memset(chunk, 0xA5, k.length);
    if (k.zeroAt >= 0) chunk[k.zeroAt] = 0;
    allocator.ReleaseChunk();
    EXPECT_EQ(allocator.IsChunkIntact(), k.intact) << k.length;
    EXPECT_EQ(allocator.buffer, nullptr);
  }
}

}  // namespace
