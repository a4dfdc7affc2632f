#include "platform/memory/physical_pages.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

// 0: the system decides; 1: taken away; 2: granted.
std::atomic<int> lockRightOverride{0};

// Guards the windows' record below.
std::mutex windowsMutex;

std::mutex frameSourceMutex;
std::vector<PhysicalRange> frameRanges;
bool frameHost = false;

std::mutex stuckMutex;
std::optional<StuckBit> stuckBit;
std::atomic<std::uint32_t> pageSetsTaken{0};
// The window the stuck byte is mapped into now.
std::uintptr_t stuckWindow = 0;

void forgetStuckByte(const void* window) {
  std::lock_guard<std::mutex> guard(stuckMutex);
  if (stuckWindow != reinterpret_cast<std::uintptr_t>(window)) return;
  detail::stuckByte = 0;
  stuckWindow = 0;
}

// Marks the stuck byte when the pages just mapped hold it.
void noteStuckByte(void* window, const PhysicalPageSet& pages, std::uint64_t first, std::uint64_t count) {
  std::lock_guard<std::mutex> guard(stuckMutex);
  if (!stuckBit || (stuckBit->pageSet && stuckBit->pageSet != pages.number())) return;
  const std::uint64_t page = pageSize(), from = first * page;
  if (stuckBit->offset < from || stuckBit->offset >= from + count * page) return;
  detail::stuckMask = static_cast<std::uint8_t>(1u << stuckBit->bit);
  detail::stuckValue = static_cast<std::uint8_t>((stuckBit->value ? 1u : 0u) << stuckBit->bit);
  stuckWindow = reinterpret_cast<std::uintptr_t>(window);
  detail::stuckByte = stuckWindow + (stuckBit->offset - from);
}

bool hasCapIpcLock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_IPC_LOCK / 32].effective & (1u << (CAP_IPC_LOCK % 32))) != 0;
}

// The lock limit in bytes (all of them with CAP_IPC_LOCK).
std::uint64_t lockLimit() {
  if (hasCapIpcLock()) return UINT64_MAX;
  rlimit limit{};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::uint64_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
  }
  return 0;
}

// The host's frame numbers of the view's pages, or nothing when the page map hides them.
std::vector<std::uint64_t> hostFrames(const void* view, std::uint64_t count) {
  int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::uint64_t> frames(count);
  const std::uint64_t first = reinterpret_cast<std::uintptr_t>(view) / pageSize();
  ssize_t want = static_cast<ssize_t>(count * 8);
  bool readable = ::pread(fd, frames.data(), static_cast<size_t>(want), static_cast<off_t>(first * 8)) == want;
  ::close(fd);
  if (!readable) return {};
  for (auto& entry : frames) {
    // Bit 63: present; bits 0-54: the frame, shown as 0 without CAP_SYS_ADMIN.
    if (!(entry >> 63) || (entry & ((1ull << 55) - 1)) == 0) return {};
    entry &= (1ull << 55) - 1;
  }
  return frames;
}

std::vector<std::uint64_t> simulatedFrames(const std::vector<PhysicalRange>& ranges, std::uint64_t count) {
  std::vector<std::uint64_t> frames;
  frames.reserve(count);
  const std::uint64_t page = pageSize();
  for (const auto& range : ranges) {
    std::uint64_t address = (range.start + page - 1) / page * page;
    for (; frames.size() < count && address + page <= range.start + range.length; address += page)
      frames.push_back(address / page);
  }
  frames.resize(count, noFrame);  // pages beyond the described memory
  return frames;
}

}  // namespace

std::uint64_t pageSize() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

std::uint64_t lowestApplicationAddress() {
  std::ifstream file("/proc/sys/vm/mmap_min_addr");
  std::uint64_t address = 0;
  if (!(file >> address) || address < pageSize()) address = pageSize();
  return address;
}

std::uint64_t highestApplicationAddress() {
  // The x86-64 user half without five-level paging, less its last page.
  return (1ull << 47) - pageSize() - 1;
}

bool hasLockRight() {
  int override = lockRightOverride.load();
  if (override != 0) return override == 2;
  return lockLimit() > 0;
}

void setLockRightForTest(std::optional<bool> right) { lockRightOverride = !right ? 0 : *right ? 2 : 1; }

std::uint64_t physicalMemoryLimit() {
  // Decimal, or hexadecimal after "0x": strtoull alone would take a leading 0 as octal and wrap a sign.
  if (const char* text = std::getenv("OSTRELMEMORYLIMIT"); text && *text >= '0' && *text <= '9') {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
    if (std::isxdigit(static_cast<unsigned char>(*digits)) && end && *end == '\0') return value;
  }
  return std::min<std::uint64_t>(256ull << 20, availableMemory() / 4);
}

namespace detail {
std::atomic<std::uintptr_t> stuckByte{0};
std::atomic<std::uint8_t> stuckMask{0};
std::atomic<std::uint8_t> stuckValue{0};
}  // namespace detail

void setStuckBit(std::optional<StuckBit> fault) {
  std::lock_guard<std::mutex> guard(stuckMutex);
  if (fault && fault->bit > 7) fault.reset();
  stuckBit = fault;
  detail::stuckByte = 0;
  stuckWindow = 0;
}

void setPhysicalFrameSource(std::vector<PhysicalRange> ranges, bool hostMachine) {
  std::lock_guard<std::mutex> guard(frameSourceMutex);
  frameRanges = std::move(ranges);
  frameHost = hostMachine;
}

PhysicalPageSet::~PhysicalPageSet() { release(); }

namespace {

// The address range one page table maps.
constexpr std::uint64_t tableReach = 2ull << 20;

// `length` bytes of fresh address space whose start is aligned to `alignment`, mapped with `protection`.
void* mapAligned(std::uint64_t length, std::uint64_t alignment, int protection, int flags) {
  const std::uint64_t padded = length + alignment;
  void* raw = ::mmap(nullptr, padded, protection, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (base + alignment - 1) / alignment * alignment;
  if (start > base) ::munmap(raw, start - base);
  if (base + padded > start + length) ::munmap(reinterpret_cast<void*>(start + length), base + padded - start - length);
  return reinterpret_cast<void*>(start);
}

// `work(from, to)` over the byte range [0, length) of a set, the slices of a large one in parallel:
// the kernel's work on each small page, as a set is backed and let go, is most of a short test's
// set-up. Four slices at most: more contend for the page allocator, and back a set more slowly, not
// faster. False when any slice's work is.
template <typename Work>
bool inSlices(std::uint64_t length, Work work) {
  constexpr std::uint64_t leastSlice = 8 * tableReach;
  const std::uint64_t helpers = std::min<std::uint64_t>(std::min(std::thread::hardware_concurrency(), 4u),
                                                        length / leastSlice);
  if (helpers < 2) return work(0, length);
  const std::uint64_t slice = (length / helpers + tableReach - 1) / tableReach * tableReach;
  std::atomic<bool> all{true};
  std::vector<std::thread> threads;
  std::uint64_t from = slice;
  try {
    for (; from < length; from += slice)
      threads.emplace_back([&, from] {
        if (!work(from, std::min(length, from + slice))) all = false;
      });
  } catch (const std::system_error&) {
    // No thread to be had: the rest here.
    if (!work(from, length)) all = false;
  }
  if (!work(0, std::min(length, slice))) all = false;
  for (auto& thread : threads) thread.join();
  return all;
}

// Every page is backed now, by a populating pass or a store to each.
bool backed(void* view, std::uint64_t length) {
  return inSlices(length, [view](std::uint64_t from, std::uint64_t to) {
    if (::madvise(static_cast<char*>(view) + from, to - from, MADV_POPULATE_WRITE) == 0) return true;
    if (errno != EINVAL) return false;
    auto* bytes = static_cast<volatile char*>(view);
    for (std::uint64_t at = from; at < to; at += pageSize()) bytes[at] = 0;
    return true;
  });
}

// Where each window's pages came from: a page of the set lives in one place at a time, at home in the
// set's view or in the one window it is mapped into.
struct MappedWindow {
  const PhysicalPageSet* set = nullptr;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> frames;
};
std::map<std::uintptr_t, MappedWindow> mappedWindows;

// Moves the pages at `from` to `to`, leaving `from` mapped but empty. The lock boundary splits the
// pages into two mappings, and one move takes one mapping, so a range across it moves in two.
bool movePages(char* from, char* to, std::uint64_t offset, std::uint64_t length, std::uint64_t lockedBytes) {
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    const std::uint64_t piece = at < lockedBytes ? std::min(length - done, lockedBytes - at) : length - done;
    void* moved = ::mremap(from + done, piece, piece, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to + done);
    if (moved != to + done) {
      // Back where they were, so no page is lost half-way.
      if (done > 0) ::mremap(to, done, done, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, from);
      return false;
    }
    done += piece;
  }
  return true;
}

bool reserveOver(void* at, std::uint64_t length) {
  return ::mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == at;
}

#ifndef MADV_DONTNEED_LOCKED
#define MADV_DONTNEED_LOCKED 24
#endif

// Drops the pages at `at`, locked or not. Dropping them where they lie spares the unlocking pass, which
// holds the whole address space for itself and goes a page at a time; older systems have only that.
bool dropRange(void* at, std::uint64_t length) {
  if (::madvise(at, length, MADV_DONTNEED_LOCKED) == 0) return true;
  if (errno != EINVAL) return false;
  ::munlock(at, length);
  return ::madvise(at, length, MADV_DONTNEED) == 0;
}

// Each set's page ranges let go for good, by first page and count; a window maps none of them again.
std::map<const PhysicalPageSet*, std::vector<std::pair<std::uint64_t, std::uint64_t>>> droppedPages;

// Drops the pages of the windows let go on two threads of its own, while the framework tests the next
// chunk: a chunk's pages take longer to let go than to test, and one thread alone falls behind. More
// contend for the page allocator. A window's address space goes once its pages have, so a long run of
// small chunks does not pile up mappings.
class PageDropper {
 public:
  void add(void* window, std::uint64_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    Window& added = windows_.emplace_back(Window{window, length, (length + piece - 1) / piece});
    // In pieces, so the last window's pages go on every thread at the end.
    for (std::uint64_t at = 0; at < length; at += piece)
      queue_.push_back({static_cast<char*>(window) + at, std::min(piece, length - at), &added});
    try {
      while (threads_.size() < 2) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: finish() drops it all.
    }
    wake_.notify_all();
  }
  // Drops what is still queued, this thread helping the dropper's own, and returns once all is dropped.
  void finish() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      finishing_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    // The test is over: what is left goes on a thread a piece, four at most.
    try {
      std::lock_guard<std::mutex> guard(mutex_);
      for (std::size_t extra = std::min<std::size_t>(queue_.size() / 2, 2); extra > 0; --extra)
        threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    for (Piece piece; next(piece, false);) drop(piece);
    for (auto& thread : threads) thread.join();
    std::lock_guard<std::mutex> guard(mutex_);
    finishing_ = false;
  }

 private:
  struct Window {
    void* at = nullptr;
    std::uint64_t length = 0;
    std::uint64_t piecesLeft = 0;
  };
  struct Piece {
    char* at = nullptr;
    std::uint64_t length = 0;
    Window* window = nullptr;
  };
  static constexpr std::uint64_t piece = 4ull << 20;

  // The next piece to drop; false once there is none, at once or, waiting, when finishing.
  bool next(Piece& piece, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    piece = queue_.front();
    queue_.pop_front();
    return true;
  }
  void drop(const Piece& piece) {
    dropRange(piece.at, piece.length);
    void* window = nullptr;
    std::uint64_t length = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (--piece.window->piecesLeft > 0) return;
      window = piece.window->at;
      length = piece.window->length;
      windows_.remove_if([&](const Window& w) { return &w == piece.window; });
    }
    ::munmap(window, length);
  }
  void work() {
    for (Piece piece; next(piece, true);) drop(piece);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> queue_;
  std::list<Window> windows_;  // where each piece finds its window's count
  std::vector<std::thread> threads_;
  bool finishing_ = false;
};

// Never destroyed: a set that outlives the statics still finishes its drops.
PageDropper& pageDropper() {
  static PageDropper* dropper = new PageDropper;
  return *dropper;
}

}  // namespace

bool PhysicalPageSet::allocate(std::uint64_t count) {
  release();
  if (!hasLockRight()) return false;
  const std::uint64_t page = pageSize();
  count = std::min(count, physicalMemoryLimit() / page);
  if (count == 0) return false;
  // Private anonymous memory, which a window takes by moving page tables: a memory file's pages each
  // cost more to allocate, zero and map again into every window. On a bound of a page table's reach,
  // so whole tables move. No huge pages: on a virtual machine that hands freed blocks back to its host
  // they come back slower than small pages.
  const std::uint64_t length = count * page;
  void* view = mapAligned(length, tableReach, PROT_READ | PROT_WRITE, 0);
  if (!view) return false;
  ::madvise(view, length, MADV_DONTFORK);  // the pages are this process's, never a child's copy
  // As far as the limit allows; what stays unlocked is still usable. The lock takes the pages as they
  // are backed, and all of them are backed here, so a short store is a failure now and never a fault
  // on first touch.
  const std::uint64_t lockable = std::min(length, lockLimit() / page * page);
  const std::uint64_t locked = lockable > 0 && ::mlock2(view, lockable, MLOCK_ONFAULT) == 0 ? lockable : 0;
  if (!backed(view, length)) {
    ::munmap(view, length);
    return false;
  }
  number_ = ++pageSetsTaken;
  view_ = view;
  length_ = length;
  locked_ = locked;
  std::vector<PhysicalRange> ranges;
  bool host = false;
  {
    std::lock_guard<std::mutex> guard(frameSourceMutex);
    ranges = frameRanges;
    host = frameHost;
  }
  if (host) frames_ = hostFrames(view, count);
  if (frames_.empty()) frames_ = simulatedFrames(ranges, count);
  return true;
}

bool PhysicalPageSet::release() {
  if (!view_) return false;
  std::uint64_t pagesGone = 0;
  {
    // Pages still in a window go with the set: the window is left reserved.
    std::lock_guard<std::mutex> guard(windowsMutex);
    for (auto window = mappedWindows.begin(); window != mappedWindows.end();) {
      if (window->second.set != this) {
        ++window;
        continue;
      }
      reserveOver(reinterpret_cast<void*>(window->first), window->second.count * pageSize());
      forgetStuckByte(reinterpret_cast<void*>(window->first));
      window = mappedWindows.erase(window);
    }
    if (auto dropped = droppedPages.find(this); dropped != droppedPages.end()) {
      for (const auto& range : dropped->second) pagesGone += range.second;
      droppedPages.erase(dropped);
    }
  }
  // Pages let go earlier are gone by now, the last of them on the dropper's threads and this one; the
  // rest dropped in parallel slices where they lie: the unmapping alone would let each go in turn. What
  // a slice cannot drop goes with the mapping.
  pageDropper().finish();
  if (pagesGone < frames_.size())
    inSlices(length_, [this](std::uint64_t from, std::uint64_t to) {
      return dropRange(static_cast<char*>(view_) + from, to - from);
    });
  ::munmap(view_, length_);
  view_ = nullptr;
  length_ = 0;
  locked_ = 0;
  frames_.clear();
  return true;
}

void* reserveWindow(std::uint64_t length) {
  if (length == 0) return nullptr;
  // On a page table's bound like the set's view, so a chunk's pages move as whole tables.
  return mapAligned(length, length >= tableReach ? tableReach : pageSize(), PROT_NONE, MAP_NORESERVE);
}

bool releaseWindow(void* window, std::uint64_t length) {
  if (!window) return false;
  if (!unmapPages(window, length / pageSize())) return false;
  return ::munmap(window, length) == 0;
}

bool mapPages(void* window, const PhysicalPageSet& pages, std::uint64_t first, std::uint64_t count) {
  if (!window || !pages.view() || count == 0 || first + count > pages.count()) return false;
  const std::uint64_t page = pageSize();
  std::lock_guard<std::mutex> guard(windowsMutex);
  const auto at = reinterpret_cast<std::uintptr_t>(window);
  if (mappedWindows.count(at)) return false;
  // A page is mapped at one address at a time, and not at all once let go.
  for (const auto& [start, other] : mappedWindows)
    if (other.set == &pages && other.first < first + count && first < other.first + other.count) return false;
  if (auto dropped = droppedPages.find(&pages); dropped != droppedPages.end())
    for (const auto& [from, pagesGone] : dropped->second)
      if (from < first + count && first < from + pagesGone) return false;
  if (!movePages(static_cast<char*>(pages.view()) + first * page, static_cast<char*>(window), first * page,
                 count * page, pages.lockedBytes()))
    return false;
  noteStuckByte(window, pages, first, count);
  mappedWindows[at] = MappedWindow{&pages, first, count,
                                   {pages.frames().begin() + static_cast<std::ptrdiff_t>(first),
                                    pages.frames().begin() + static_cast<std::ptrdiff_t>(first + count)}};
  return true;
}

bool unmapPages(void* window, std::uint64_t count) {
  if (!window) return false;
  const std::uint64_t page = pageSize();
  forgetStuckByte(window);
  std::lock_guard<std::mutex> guard(windowsMutex);
  auto mapped = mappedWindows.find(reinterpret_cast<std::uintptr_t>(window));
  if (mapped != mappedWindows.end()) {
    // The pages go home to the set's view, keeping what was written to them.
    const MappedWindow& pages = mapped->second;
    if (pages.count > count ||
        !movePages(static_cast<char*>(window), static_cast<char*>(pages.set->view()) + pages.first * page,
                   pages.first * page, pages.count * page, pages.set->lockedBytes()))
      return false;
    mappedWindows.erase(mapped);
  }
  return reserveOver(window, count * page);
}

bool dropPages(void* window, std::uint64_t count) {
  if (!window) return false;
  forgetStuckByte(window);
  std::lock_guard<std::mutex> guard(windowsMutex);
  auto mapped = mappedWindows.find(reinterpret_cast<std::uintptr_t>(window));
  if (mapped == mappedWindows.end() || mapped->second.count > count) return false;
  droppedPages[mapped->second.set].push_back({mapped->second.first, mapped->second.count});
  mappedWindows.erase(mapped);
  pageDropper().add(window, count * pageSize());
  return true;
}

bool physicalAddressOf(std::uint64_t virtualAddress, std::uint64_t& physicalAddress) {
  std::lock_guard<std::mutex> guard(windowsMutex);
  auto window = mappedWindows.upper_bound(virtualAddress);
  if (window == mappedWindows.begin()) return false;
  --window;
  const std::uint64_t page = pageSize(), index = (virtualAddress - window->first) / page;
  if (index >= window->second.frames.size() || window->second.frames[index] == noFrame) return false;
  physicalAddress = window->second.frames[index] * page + (virtualAddress - window->first) % page;
  return true;
}

}  // namespace platform
