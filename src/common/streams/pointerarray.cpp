#include "common/streams/pointerarray.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void** allocateItems(std::size_t capacity) {
  void** items = static_cast<void**>(std::calloc(capacity, sizeof(void*)));
  if (items == nullptr) throw std::runtime_error("Memory Allocation Error");
  return items;
}

}  // namespace

PointerArray::PointerArray() : capacity_(initialCapacity), items_(allocateItems(initialCapacity)) {}

PointerArray::~PointerArray() { std::free(items_); }

void PointerArray::append(void* item) {
  if (valid_ != validWord) throw std::runtime_error("Error: memory corruption.");
  if (count_ >= capacity_) {
    std::size_t grown = capacity_ == 0 ? initialCapacity : capacity_ + capacity_ / 4;
    if (grown <= capacity_) grown = capacity_ + 1;
    void** larger = allocateItems(grown);
    if (count_ != 0) std::memcpy(larger, items_, count_ * sizeof(void*));
    std::free(items_);
    items_ = larger;
    capacity_ = grown;
  }
  items_[count_++] = item;
}

std::size_t PointerArray::count() const { return valid_ == validWord ? count_ : 0; }

void* PointerArray::at(std::size_t index) const {
  if (valid_ != validWord) throw std::runtime_error("Error: memory corruption.");
  if (index >= count_) throw std::runtime_error("Error: Index out of bounds.");
  return items_[index];
}

void PointerArray::clear() { count_ = 0; }
