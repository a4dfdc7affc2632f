// Physical pages for the memory tests: a set of pages held locked in memory for a run, mapped a chunk at
// a time into a window of the address space that is reserved (inaccessible) between chunks.
//
// A page set is private anonymous memory of whole pages, locked as far as the process's lock limit
// allows; a page lives in one place at a time, the set's own view or the one window it is mapped into,
// and keeps its contents as it moves. It is granted up to the memory limit (OSTRELMEMORYLIMIT bytes;
// default the smaller of 256 MB and a quarter of the available memory), so asking more is granted
// fewer pages, not refused. Each page has a frame number: the host's own when its page map is readable
// and the machine is this host, otherwise the pages laid in order over the simulated memory ranges.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

std::uint64_t pageSize();
std::uint64_t lowestApplicationAddress();
std::uint64_t highestApplicationAddress();

// The right to lock pages in memory: CAP_IPC_LOCK, or a lock limit above 0.
bool hasLockRight();
// Tests take the right away (false), grant it (true) or leave it to the system (nullopt).
void setLockRightForTest(std::optional<bool> right);

// The most bytes a page set is granted.
std::uint64_t physicalMemoryLimit();

// Physical memory the simulated frames are laid over, in order.
struct PhysicalRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
// Installs the ranges (the machine description's) and whether the machine is this host, so that the
// host's page map gives the frames. Thread-safe.
void setPhysicalFrameSource(std::vector<PhysicalRange> ranges, bool hostMachine);
// The frame of a page the simulated memory ranges cannot hold: it has no physical address.
inline constexpr std::uint64_t noFrame = ~std::uint64_t{0};

// A fault of the machine description: the bit `bit` of byte `offset` of a page set reads `value`
// whatever was written to it, in the `pageSet`-th set the process takes (1-based; each try of a memory
// test takes one; 0: in every set). Thread-safe.
struct StuckBit {
  std::uint64_t offset = 0;
  unsigned bit = 0;
  bool value = false;
  std::uint32_t pageSet = 0;
};
void setStuckBit(std::optional<StuckBit> fault);

namespace detail {
// The mapped address of the stuck byte now (0: not mapped), its mask and the value its bit reads.
extern std::atomic<std::uintptr_t> stuckByte;
extern std::atomic<std::uint8_t> stuckMask;
extern std::atomic<std::uint8_t> stuckValue;
}  // namespace detail

// Whether the stuck byte is mapped within the `bytes` bytes from `address`.
inline bool holdsStuckByte(const void* address, std::uint64_t bytes) {
  const std::uintptr_t at = detail::stuckByte.load(std::memory_order_relaxed);
  return at != 0 && at - reinterpret_cast<std::uintptr_t>(address) < bytes;
}

// `value`, loaded from the `width` bytes at `address`, as memory with the stuck bit gives it.
inline std::uint64_t withStuckBit(const void* address, std::uint64_t value, unsigned width) {
  const std::uintptr_t at = detail::stuckByte.load(std::memory_order_relaxed);
  const std::uintptr_t distance = at - reinterpret_cast<std::uintptr_t>(address);
  if (at == 0 || distance >= width) return value;
  const unsigned shift = static_cast<unsigned>(distance) * 8;
  const std::uint64_t mask = std::uint64_t{detail::stuckMask.load(std::memory_order_relaxed)} << shift;
  return (value & ~mask) | (std::uint64_t{detail::stuckValue.load(std::memory_order_relaxed)} << shift);
}

class PhysicalPageSet {
 public:
  PhysicalPageSet() = default;
  ~PhysicalPageSet();
  PhysicalPageSet(const PhysicalPageSet&) = delete;
  PhysicalPageSet& operator=(const PhysicalPageSet&) = delete;

  // Takes up to `count` pages (fewer beyond the memory limit); false when none is granted or the lock
  // right is missing.
  bool allocate(std::uint64_t count);
  // Gives the pages back; false when none are held.
  bool release();
  std::uint64_t count() const { return frames_.size(); }
  // One frame number per page.
  const std::vector<std::uint64_t>& frames() const { return frames_; }
  // The set's own view of its pages (null when none are held); a page mapped into a window is not there.
  void* view() const { return view_; }
  std::uint32_t number() const { return number_; }
  // How many of the bytes are locked in memory (the lock limit may leave the rest unlocked).
  std::uint64_t lockedBytes() const { return locked_; }

 private:
  // Which set of the process this is, 1-based.
  std::uint32_t number_ = 0;
  void* view_ = nullptr;
  std::uint64_t length_ = 0;
  std::uint64_t locked_ = 0;
  std::vector<std::uint64_t> frames_;
};

// Reserves `length` bytes of address space, inaccessible; nullptr on failure.
void* reserveWindow(std::uint64_t length);
// Unmaps what the window holds and gives its address space back.
bool releaseWindow(void* window, std::uint64_t length);
// Maps `count` pages of the set from page `first` into the window's start, readable and writable; false
// when one of them is mapped into another window.
bool mapPages(void* window, const PhysicalPageSet& pages, std::uint64_t first, std::uint64_t count);
// Unmaps `count` pages from the window's start, leaving them reserved; the pages go back to their set.
bool unmapPages(void* window, std::uint64_t count);
// Lets the pages mapped into the window go for good, when the run needs them no more: they are dropped
// in the background, beside the test of the next chunk, and no window maps them again; the window's
// `count` pages of address space are given back with the set, and the window is used no more. False
// when the window holds no pages or more than `count`.
bool dropPages(void* window, std::uint64_t count);
// The physical address behind a virtual one of a window's mapped pages; false elsewhere.
bool physicalAddressOf(std::uint64_t virtualAddress, std::uint64_t& physicalAddress);

}  // namespace platform
