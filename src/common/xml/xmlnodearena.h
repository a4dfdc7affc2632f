// The node blocks of a parsed tree: shared by the document's parse and its nodes' storage.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "common/xml/xmldocument.h"

namespace xml {

// Parsed elements are laid out one after another in blocks that belong to one parse. Every node in a
// block counts as a reference, and so does the document while it may still place nodes, so a node that
// is moved to another tree or deleted on its own stays sound: the blocks go when the last reference does.
class NodeArena {
 public:
  // Blocks grow from small (a command's few nodes) to what the allocator still takes from its heap:
  // 2 KB doubling to 64 KB.
  static constexpr std::size_t minChunk = 2048;
  static constexpr int chunkSizes = 6;
  static constexpr std::size_t maxChunk = minChunk << (chunkSizes - 1);

  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  template <typename... Args>
  XmlElement* makeElement(Args&&... args) {
    char* place = take(sizeof(XmlElement));
    auto* element = ::new (place) XmlElement(std::forward<Args>(args)...);
    element->arenaOffset_ = static_cast<std::uint32_t>(place - reinterpret_cast<char*>(current_));
    ++unsettled_;
    return element;
  }

  // A list's storage behind its header word (the offset from its block); a list too large for a block
  // goes to the heap.
  void* allocateStorage(std::size_t bytes) {
    const std::size_t size = (bytes + storageHeader + 7) & ~std::size_t{7};
    if (size > maxChunk / 4) return heapStorage(bytes);
    char* place = take(size);
    *reinterpret_cast<std::uint64_t*>(place) = static_cast<std::uint64_t>(place - reinterpret_cast<char*>(current_));
    ++unsettled_;
    return place + storageHeader;
  }

  static constexpr std::size_t storageHeader = sizeof(std::uint64_t);

  // Grows or shrinks the storage in place when it is the last this arena handed out and its block has
  // the room; false otherwise.
  bool resizeLast(void* storage, std::size_t oldBytes, std::size_t newBytes) noexcept {
    char* place = static_cast<char*>(storage) - storageHeader;
    const std::size_t oldSize = (oldBytes + storageHeader + 7) & ~std::size_t{7};
    const std::size_t newSize = (newBytes + storageHeader + 7) & ~std::size_t{7};
    if (place + oldSize != next_ || *reinterpret_cast<std::uint64_t*>(place) == 0 || newSize > maxChunk / 4 ||
        newSize > static_cast<std::size_t>(end_ - place))
      return false;
    next_ = place + newSize;
    return true;
  }

  static void* heapStorage(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * storageHeader) throw std::bad_alloc();
    auto* place = static_cast<char*>(::operator new(bytes + storageHeader));
    *reinterpret_cast<std::uint64_t*>(place) = 0;
    return place + storageHeader;
  }

  static void freeStorage(void* storage) noexcept {
    char* place = static_cast<char*>(storage) - storageHeader;
    const std::uint64_t offset = *reinterpret_cast<std::uint64_t*>(place);
    if (offset == 0)
      ::operator delete(place);
    else
      ofChunk(place - offset)->release();
  }

  // The parse counts its references plainly and adds them up once: an atomic add per node was a tenth of
  // the parse. Only the parsing thread reaches an arena's nodes until the parse ends (settled), and any
  // release during the parse settles first.
  void settle() {
    if (unsettled_ == 0) return;
    refs_.fetch_add(unsettled_, std::memory_order_relaxed);
    unsettled_ = 0;
  }

  void release() {
    settle();
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static NodeArena* ofChunk(void* chunk) { return static_cast<Chunk*>(chunk)->arena; }

 private:
  struct alignas(16) Chunk {
    NodeArena* arena;
    Chunk* next;
    std::size_t size;
  };

  ~NodeArena();

  char* take(std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) grow(size);
    char* place = next_;
    next_ += (size + 7) & ~std::size_t{7};
    return place;
  }

  void grow(std::size_t size);

  std::atomic<std::size_t> refs_{1};
  std::size_t unsettled_ = 0;
  Chunk* first_ = nullptr;
  Chunk* current_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunkSize_ = minChunk;
};

// A standard allocator over an arena's storage, for trees of another model built in one parse: what it
// hands out counts as one of the arena's references until it is given back.
template <typename T>
struct NodeArenaAllocator {
  static_assert(alignof(T) <= NodeArena::storageHeader);
  using value_type = T;

  explicit NodeArenaAllocator(NodeArena& arena) noexcept : arena(&arena) {}
  template <typename U>
  NodeArenaAllocator(const NodeArenaAllocator<U>& other) noexcept : arena(other.arena) {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(arena->allocateStorage(count * sizeof(T)));
  }
  // The storage knows its block, so any allocator gives back what any other handed out.
  void deallocate(T* items, std::size_t) noexcept { NodeArena::freeStorage(items); }

  template <typename U>
  friend bool operator==(const NodeArenaAllocator& a, const NodeArenaAllocator<U>& b) noexcept {
    return a.arena == b.arena;
  }

  NodeArena* arena;
};

}  // namespace xml
