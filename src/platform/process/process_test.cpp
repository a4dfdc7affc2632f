#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// A block of many megabytes comes from the heap, and freeing it leaves its pages there for the next one.
TEST(FreedMemory, LargeBlocksStayInTheHeapForReuse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator takes no such settings";
#endif
  platform::keepFreedMemoryForReuse();
  constexpr std::size_t size = 16u * 1024u * 1024u;
  const struct mallinfo2 before = ::mallinfo2();
  char* block = static_cast<char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, size);
  EXPECT_EQ(::mallinfo2().hblkhd, before.hblkhd) << "the block was mapped on its own";
  std::free(block);
  EXPECT_GE(::mallinfo2().fordblks, size) << "the freed block went back to the system";
}

}  // namespace
