/*
 * Supplies the memory to be tested in chunks, either locked physical pages mapped into a window or
 * zero-filled heap blocks. The page-backed allocator takes its whole page set in Open, which
 * writes the range, chunk size and chunk count it can serve back through its reference arguments.
 * AllocateChunk then turns a position in that range into an index into the set. It overwrites the
 * single window field, so a chunk has to be released or retired before the next one is allocated,
 * and Close gives the set back last.
 */
#include "allocator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "memoryerror.h"
#include "platform/memory/physical_pages.h"

// Both names can be created through findPersistentClass. WindowsKernelAllocator has no
// GetClassName or Clone and so cannot be registered.
ZUN_REGISTER_PERSISTENT(WindowsUserSpaceAllocator);
ZUN_REGISTER_PERSISTENT(VirtualAllocator);

Allocator::~Allocator() = default;
// The base version leaves all four arguments as the caller set them, chunkCount included.
void Allocator::Open(std::uint64_t&, std::uint64_t&, std::uint64_t&, std::uint64_t&) {}
void Allocator::Close() {}
bool Allocator::CheckRange(std::uint64_t, std::uint64_t) { return true; }
bool Allocator::IsChunkIntact() { return true; }
void Allocator::DumpState() {}

int EnableLockMemoryPrivilege(bool enable) {
  // Holding the right is all there is to it here: nothing to switch off.
  if (!enable || platform::hasLockRight()) return 1;
  debugPrint("Cannot enable the SE_LOCK_MEMORY_NAME privilege (%d); ", EPERM);
  debugPrint("please check the local policy.\n");
  return 0;
}

// ---- WindowsUserSpaceAllocator ----

WindowsUserSpaceAllocator::WindowsUserSpaceAllocator() = default;

// The window goes before the pages, because it still maps part of the set that Close hands back.
WindowsUserSpaceAllocator::~WindowsUserSpaceAllocator() {
  if (window) ReleaseChunk();
  if (pages_) Close();
}

void WindowsUserSpaceAllocator::Assign(const Persistent&) {
  // A copy starts closed and empty.
  if (window) ReleaseChunk();
  if (pages_) Close();
  pageFrames.reset();
  // Cleared only after the window is gone: ReleaseChunk works out its page count as chunkLength /
  // pageSize.
  pageSize = chunkLength = pageCount = rangeStart = rangeEnd = 0;
  message.clear();
}

void WindowsUserSpaceAllocator::Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize,
                                     std::uint64_t& chunkCount) {
  rangeStart = start;
  rangeEnd = end;
  pageSize = platform::pageSize();
  debugPrint("This computer has page size 0x%x.\n", static_cast<unsigned>(pageSize));
  // A smaller chunk would come to length / pageSize = 0 pages. With 4096-byte pages, 1000 becomes
  // 4096.
  if (chunkSize < pageSize) chunkSize = pageSize;
  rangeEnd = std::min(rangeEnd, platform::highestApplicationAddress());
  rangeStart = std::max(rangeStart, platform::lowestApplicationAddress());
  // A partial page at the end is dropped. The comparison gives 0 for an empty or inverted range,
  // where the unsigned subtraction would wrap to a huge count.
  pageCount = rangeEnd > rangeStart ? (rangeEnd - rangeStart) / pageSize : 0;
  debugPrint("Requesting 0x%x pages of memory.\n", static_cast<unsigned>(pageCount));
  debugPrint("Requesting a PFN array of 0x%x bytes.\n", static_cast<unsigned>(pageCount * 8));
  // Without the right nothing could be tested: a failure, never a quiet pass.
  auto pages = std::make_unique<platform::PhysicalPageSet>();
  if (!EnableLockMemoryPrivilege(true) || !pages->allocate(pageCount)) {
    debugPrint("Internal Error, Cannot allocate physical pages \n");
    throw ZunError("Cannot allocate physical pages", "", "");
  }
  const std::uint64_t granted = pages->count();
  // One entry per granted page: a table for the whole range asked for would cost 8 bytes a page of
  // memory that is never mapped.
  pageFrames.reset(new (std::nothrow) std::uint64_t[granted]);
  // The nothrow form returns null, so running out of heap is reported as a ZunError like the other
  // failures here. The set is still held by the local pointer, so pages_ stays null and the
  // allocator counts as closed.
  if (!pageFrames) {
    debugPrint("Internal Error, Failed to allocate on heap.\n");
    throw ZunError("Internal Error, Failed to allocate on heap.", "", "");
  }
  pages_ = std::move(pages);
  std::copy(pages_->frames().begin(), pages_->frames().end(), pageFrames.get());
  if (granted < pageCount) {
    debugPrint("Allocated only 0x%x pages.\n", static_cast<unsigned>(granted));
    // The end moves only when fewer pages came than were asked for. Otherwise it may still lie
    // inside a page, which is why GrantedBytes counts pages.
    rangeEnd = rangeStart + granted * pageSize;
  }
  pageCount = granted;
  end = rangeEnd;
  start = rangeStart;
  // A chunk larger than what was granted is lowered to it, so the pages granted are still tested.
  if (chunkSize > granted * pageSize) {
    debugPrint("Chunk size lowered to the 0x%llx bytes granted.\n", static_cast<unsigned long long>(granted * pageSize));
    chunkSize = granted * pageSize;
  }
  // Rounds down: 64 granted pages in chunks of 20 make 3 chunks, and the last 4 pages are not
  // offered.
  chunkCount = granted * pageSize / chunkSize;
}

void* WindowsUserSpaceAllocator::AllocateChunk(std::uint64_t position, std::uint64_t length) {
  const std::uint64_t pageIndex = pageSize ? (position - rangeStart) / pageSize : 0;
  message = formatString(
      "[AllocateChunk] current = 0x%X, length = %lu, currentPage = 0x%X \n pageSize = 0x%X, PFNArraySize = "
      "0x%X, numberOfPages = 0x%X\n",
      static_cast<unsigned>(position), static_cast<unsigned long>(static_cast<std::uint32_t>(length)),
      static_cast<unsigned>(pageIndex), static_cast<unsigned>(pageSize), static_cast<unsigned>(pageCount * 8),
      static_cast<unsigned>(pageCount));
  debugPrint("%s", message.c_str());
  // pages_ is tested first, so an allocator never opened returns before dividing by a zero
  // pageSize. With 64 pages, a 16-page chunk at page 48 fits exactly, while one at page 49 is
  // refused.
  if (!pages_ || pageIndex + length / pageSize > pageCount) {
    debugPrint("No more page to allocate. Done...\n");
    return nullptr;
  }
  // Kept because release must unmap and free the same length that is reserved here.
  chunkLength = length;
  void* reserved = platform::reserveWindow(length);
  if (!reserved) {
    debugPrint("Cannot reserve memory.\n");
    return nullptr;
  }
  if (!platform::mapPages(reserved, *pages_, pageIndex, length / pageSize)) {
    debugPrint("MapUserPhysicalPages failed (%u)\n", static_cast<unsigned>(errno));
    platform::releaseWindow(reserved, length);  // no window is left behind for a chunk never handed out
    return nullptr;
  }
  window = reserved;
  return window;
}

// Pages are unmapped before the address range is freed. If unmapping fails, window stays set and
// the range stays reserved.
void WindowsUserSpaceAllocator::ReleaseChunk() {
  if (!window) return;
  if (!platform::unmapPages(window, chunkLength / pageSize)) {
    debugPrint("MapUserPhysicalPages failed (%u)\n", static_cast<unsigned>(errno));
    return;
  }
  platform::releaseWindow(window, chunkLength);
  window = nullptr;
}

// When dropPages succeeds the address space goes with the pages, so only the pointer is left to
// clear. When it fails, the chunk is released the ordinary way.
void WindowsUserSpaceAllocator::RetireChunk() {
  if (!window) return;
  if (!platform::dropPages(window, chunkLength / pageSize)) {
    ReleaseChunk();
    return;
  }
  window = nullptr;
}

void WindowsUserSpaceAllocator::Close() {
  if (!pages_ || !pages_->release()) {
    debugPrint("Cannot free physical pages, error %u.\n", static_cast<unsigned>(errno));
    return;
  }
  pages_.reset();
  pageFrames.reset();
}

std::uint64_t WindowsUserSpaceAllocator::LockedBytes() const { return pages_ ? pages_->lockedBytes() : 0; }

void WindowsUserSpaceAllocator::DumpState() {
  std::string text = " Dump of pfn table:\n\n";
  // Without a frame table the loop body never runs and only the title is written.
  for (std::uint64_t i = 0; pageFrames && i < pageCount; ++i) {
    if (i % 8 == 0) text += formatString("%04X:  ", static_cast<unsigned>(i));
    text += formatString("%04X ", static_cast<unsigned>(pageFrames[i]));
    if (i % 8 == 7) text += "\n";
  }
  AppendMemoryDetails(text);
}

// ---- VirtualAllocator ----

VirtualAllocator::~VirtualAllocator() { std::free(buffer); }

void VirtualAllocator::Assign(const Persistent&) {
  std::free(buffer);
  buffer = nullptr;
  bufferLength = 0;
  intact = false;
  message.clear();
}

void VirtualAllocator::Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize,
                            std::uint64_t& chunkCount) {
  // Rounds up, unlike the page-backed allocator: 100M in 32M chunks gives 4, the last needing only
  // 4M.
  chunkCount = chunkSize ? (end + chunkSize - start - 1) / chunkSize : 0;
}

void* VirtualAllocator::AllocateChunk(std::uint64_t, std::uint64_t length) {
  // Frees a block that was not released, so allocating twice in a row does not leak.
  std::free(buffer);
  bufferLength = length;
  buffer = static_cast<std::uint8_t*>(std::malloc(length));
  if (buffer) std::memset(buffer, 0, length);
  intact = false;
  return buffer;
}

void VirtualAllocator::ReleaseChunk() {
  if (!buffer) return;
  // The block started out all zero, so any byte never overwritten with a nonzero value makes this
  // false. The scan has to come before the free.
  intact = std::memchr(buffer, 0, bufferLength) == nullptr;
  std::free(buffer);
  buffer = nullptr;
}

// ---- WindowsKernelAllocator ----

WindowsKernelAllocator::WindowsKernelAllocator() : request(std::make_unique<PhysicalMemoryRequest>()) {}
WindowsKernelAllocator::~WindowsKernelAllocator() = default;

// The request is kept as a member because ReleaseChunk unmaps through the same one; it is reset
// first so that nothing of the last mapping carries over.
void* WindowsKernelAllocator::AllocateChunk(std::uint64_t position, std::uint64_t length) {
  *request = PhysicalMemoryRequest{};
  request->physicalAddress = static_cast<std::uint32_t>(position);
  request->length = length;
  std::uint64_t mapped = 0;
  if (MapPhysicalMemory(*request, mapped) != 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(request->mappedAddress));
}

void WindowsKernelAllocator::ReleaseChunk() { UnMapPhysicalMemory(*request); }
