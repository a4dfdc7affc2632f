// A growable array of pointers that checks its own bookkeeping: a damaged validity word makes it
// report no items rather than hand out what the damaged memory says. The owner deletes the items.
#pragma once

#include <cstddef>
#include <cstdint>

class PointerArray {
 public:
  static constexpr std::uint32_t validWord = 0x5A3C96A5;
  static constexpr std::size_t initialCapacity = 64;

  // Room for 64 items; throws std::runtime_error "Memory Allocation Error" when it cannot be had.
  PointerArray();
  ~PointerArray();
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  // A full array grows by a quarter of its capacity (to 64 when it has none); "Memory Allocation Error"
  // when that memory cannot be had, the array then unchanged.
  void append(void* item);
  // 0 when the validity word is damaged.
  std::size_t count() const;
  // "Error: memory corruption." for a damaged word, "Error: Index out of bounds." for an index not below
  // the count.
  void* at(std::size_t index) const;
  void clear();
  std::size_t capacity() const { return capacity_; }

 private:
  friend struct PointerArrayTestAccess;
  std::uint32_t valid_ = validWord;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  void** items_ = nullptr;
};
