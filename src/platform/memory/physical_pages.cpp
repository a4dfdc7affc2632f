#include "platform/memory/physical_pages.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace platform {
namespace {

// 0: the system decides; 1: taken away; 2: granted.
std::atomic<int> lockRightOverride{0};

// The frames of the pages mapped into each window, by the window's start.
std::mutex windowsMutex;
std::map<std::uintptr_t, std::vector<std::uint64_t>> mappedWindows;

void forgetWindow(const void* window) {
  std::lock_guard<std::mutex> guard(windowsMutex);
  mappedWindows.erase(reinterpret_cast<std::uintptr_t>(window));
}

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
  frames.resize(count, 0);  // pages beyond the described memory have no frame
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
  if (const char* text = std::getenv("OSTRELMEMORYLIMIT"); text && *text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (end && *end == '\0') return value;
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

// The pages from `from` on are backed now; a kernel that cannot populate a range on request has them
// allocated in the file instead.
bool backed(int fd, void* view, std::uint64_t from, std::uint64_t length) {
  if (::madvise(static_cast<char*>(view) + from, length - from, MADV_POPULATE_WRITE) == 0) return true;
  return errno == EINVAL &&
         ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(length - from)) == 0;
}

}  // namespace

bool PhysicalPageSet::allocate(std::uint64_t count) {
  release();
  if (!hasLockRight()) return false;
  const std::uint64_t page = pageSize();
  count = std::min(count, physicalMemoryLimit() / page);
  if (count == 0) return false;
  int fd = static_cast<int>(::syscall(SYS_memfd_create, "ostrel-physical-pages", MFD_CLOEXEC));
  if (fd < 0) return false;
  const std::uint64_t length = count * page;
  void* view = ::ftruncate(fd, static_cast<off_t>(length)) == 0
                   ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  if (view == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  // As far as the limit allows; what stays unlocked is still usable. The lock allocates and maps the
  // pages it locks in one pass (a failed one fails it); the rest are backed here as well, so a short
  // store is a failure now and never a fault on first touch.
  const std::uint64_t lockable = std::min(length, lockLimit() / page * page);
  const std::uint64_t locked = lockable > 0 && ::mlock(view, lockable) == 0 ? lockable : 0;
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's mlock succeeds without touching a page: all of them are backed here.
  const std::uint64_t populated = 0;
#else
  const std::uint64_t populated = locked;
#endif
  if (populated < length && !backed(fd, view, populated, length)) {
    ::munmap(view, length);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  number_ = ++pageSetsTaken;
  lockView_ = view;
  lockLength_ = length;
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
  if (fd_ < 0) return false;
  ::munmap(lockView_, lockLength_);
  ::close(fd_);
  fd_ = -1;
  lockView_ = nullptr;
  lockLength_ = 0;
  locked_ = 0;
  frames_.clear();
  return true;
}

void* reserveWindow(std::uint64_t length) {
  if (length == 0) return nullptr;
  void* window = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return window == MAP_FAILED ? nullptr : window;
}

bool releaseWindow(void* window, std::uint64_t length) {
  if (!window) return false;
  forgetWindow(window);
  forgetStuckByte(window);
  return ::munmap(window, length) == 0;
}

bool mapPages(void* window, const PhysicalPageSet& pages, std::uint64_t first, std::uint64_t count) {
  if (!window || pages.descriptor() < 0 || count == 0 || first + count > pages.count()) return false;
  const std::uint64_t page = pageSize();
  void* mapped = ::mmap(window, count * page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, pages.descriptor(),
                        static_cast<off_t>(first * page));
  if (mapped != window) return false;
  // One pass over the page tables instead of a fault at each page's first touch; faults still serve
  // where it fails.
  ::madvise(window, count * page, MADV_POPULATE_WRITE);
  noteStuckByte(window, pages, first, count);
  std::lock_guard<std::mutex> guard(windowsMutex);
  mappedWindows[reinterpret_cast<std::uintptr_t>(window)].assign(pages.frames().begin() + first,
                                                                 pages.frames().begin() + first + count);
  return true;
}

bool unmapPages(void* window, std::uint64_t count) {
  if (!window) return false;
  forgetWindow(window);
  forgetStuckByte(window);
  void* reserved = ::mmap(window, count * pageSize(), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return reserved == window;
}

bool physicalAddressOf(std::uint64_t virtualAddress, std::uint64_t& physicalAddress) {
  std::lock_guard<std::mutex> guard(windowsMutex);
  auto window = mappedWindows.upper_bound(virtualAddress);
  if (window == mappedWindows.begin()) return false;
  --window;
  const std::uint64_t page = pageSize(), index = (virtualAddress - window->first) / page;
  if (index >= window->second.size()) return false;
  physicalAddress = window->second[index] * page + (virtualAddress - window->first) % page;
  return true;
}

}  // namespace platform
