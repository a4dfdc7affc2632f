/*
 * Gives byte buffers checked access over a pointer and a length, whether the bytes are allocated
 * here or belong to the caller. Both constructors hand their memory to attach(), which sets the
 * pointer, length and end that the accessors then read. A null pointer goes with length 0 and no
 * other; the accessors check this again on entry and throw std::range_error when it no longer
 * holds.
 */
#include "tc/thermal/base/bytebuffer.h"

#include <cstdio>
#include <stdexcept>

std::vector<std::uint8_t> ByteBuffer::copyRange(std::size_t from, std::size_t count) const {
  const std::uint64_t length = size();
  // Subtracting rather than adding from + count keeps huge values from wrapping round. With length
  // 10, from 8 and count 3, 3 > 10 - 8 throws; from 10 with count 0 passes and gives an empty
  // vector.
  if (from > length || count > length - from)
    throw std::out_of_range("ByteBuffer range " + std::to_string(from) + "+" + std::to_string(count) +
                            " is not inside its length " + std::to_string(length));
  return std::vector<std::uint8_t>(begin() + from, begin() + from + count);
}

// The fields are set before the check, so they already hold the rejected values when it throws;
// `context` names the caller in the message.
void ByteBufferSharedImpl::attach(std::uint8_t* data, std::uint64_t length, const std::string& context) {
  data_ = data;
  length_ = length;
  end_ = data == nullptr ? nullptr : data + length;
  checkInvariant(context);
}

void ByteBufferSharedImpl::checkInvariant(const std::string& context) const {
  const std::string text =
      context + ": invariant \"buffer == NULL if and only if length == 0\" has been violated: ";
  if (data_ == nullptr && length_ != 0)
    throw std::range_error(text + "buffer is NULL but length is " + std::to_string(length_) + "!");
  if (length_ == 0 && data_ != nullptr) {
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "0x%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(data_)));
    throw std::range_error(text + "length is 0 but buffer is " + pointer + "!");
  }
}

void ByteBufferSharedImpl::checkIndex(std::uint64_t index) const {
  checkInvariant("ByteBufferSharedImpl::checkIndex");
  // Length 0 gets a message of its own, since no index could satisfy the test below; otherwise 0
  // to length - 1 pass.
  if (length_ == 0) throw std::out_of_range("A ByteBuffer of length 0 has no elements to access!");
  if (index >= length_)
    throw std::out_of_range("ByteBufferSharedImpl: index (" + std::to_string(index) + ") must be smaller than length (" +
                            std::to_string(length_) + ")");
}

void ByteBufferSharedImpl::fillAll(std::uint8_t value) {
  checkInvariant("ByteBufferSharedImpl::fillAll");
  if (size() == 0) return;
  for (std::uint8_t *at = begin(), *last = end(); at != last; ++at) *at = value;
}

void ByteBufferSharedImpl::clearAll() {
  checkInvariant("ByteBufferSharedImpl::clearAll");
  fillAll(0);
}

const std::uint8_t* ByteBufferSharedImpl::getArray() const {
  checkInvariant("ByteBufferSharedImpl::getArray (const)");
  return data_;
}

std::uint8_t* ByteBufferSharedImpl::getArray() {
  checkInvariant("ByteBufferSharedImpl::getArray");
  return data_;
}

const std::uint8_t& ByteBufferSharedImpl::operator[](std::uint64_t index) const {
  checkInvariant("ByteBufferSharedImpl::operator[] (const)");
  checkIndex(index);
  return data_[index];
}

std::uint8_t& ByteBufferSharedImpl::operator[](std::uint64_t index) {
  checkInvariant("ByteBufferSharedImpl::operator[]");
  checkIndex(index);
  return data_[index];
}

bool ByteBufferSharedImpl::operator==(const ByteBuffer& other) const {
  checkInvariant("ByteBufferSharedImpl::operator== (const)");
  const std::uint64_t length = size();
  if (length != other.size()) return false;
  // The const reference reads both sides through the ByteBuffer interface, so `other` may be of
  // another implementation. Lengths are already equal here, which keeps each index valid for both;
  // two empty buffers compare equal.
  const ByteBuffer& self = *this;
  for (std::uint64_t i = 0; i < length; ++i)
    if (self[i] != other[i]) return false;
  return true;
}

bool ByteBufferSharedImpl::operator!=(const ByteBuffer& other) const {
  checkInvariant("ByteBufferSharedImpl::operator!= (const)");
  return !(*this == other);
}

std::uint64_t ByteBufferSharedImpl::size() const {
  checkInvariant("ByteBufferSharedImpl::size");
  return length_;
}

bool ByteBufferSharedImpl::empty() const {
  checkInvariant("ByteBufferSharedImpl::empty");
  return length_ == 0;
}

const std::uint8_t* ByteBufferSharedImpl::begin() const {
  checkInvariant("ByteBufferSharedImpl::begin (const)");
  return data_;
}

std::uint8_t* ByteBufferSharedImpl::begin() {
  checkInvariant("ByteBufferSharedImpl::begin");
  return data_;
}

const std::uint8_t* ByteBufferSharedImpl::end() const {
  checkInvariant("ByteBufferSharedImpl::end (const)");
  return end_;
}

std::uint8_t* ByteBufferSharedImpl::end() {
  checkInvariant("ByteBufferSharedImpl::end");
  return end_;
}

// Length 0 allocates nothing, because new[] of zero elements returns a non-null pointer, which
// attach() would reject.
OwningByteBuffer::OwningByteBuffer(std::uint64_t length, std::uint8_t defaultValue)
    : owned_(length == 0 ? nullptr : new std::uint8_t[length]) {
  try {
    attach(owned_, length,
           "OwningByteBuffer constructor, with len = " + std::to_string(length) +
               " and defaultValue = " + std::to_string(unsigned(defaultValue)));
    fillAll(defaultValue);
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the array is released
    // here before the exception goes on.
    delete[] owned_;
    throw;
  }
}

OwningByteBuffer::~OwningByteBuffer() {
  detach();
  // `owned_` holds the pointer separately from the base's `data_`, so it is still there to release
  // after detach(); for length 0 it is null and delete[] does nothing.
  delete[] owned_;
}

// Copies no bytes: writes through the buffer land in the caller's memory, which must outlive its
// use here. Mismatched arguments are caught before attach(), so the caller gets
// std::invalid_argument instead of the invariant's std::range_error.
WrappingByteBuffer::WrappingByteBuffer(std::uint8_t* data, std::uint64_t length) {
  if (data == nullptr && length != 0)
    throw std::invalid_argument("WrappingByteBuffer: if the pointer is NULL, the length must be zero!");
  if (data != nullptr && length == 0)
    throw std::invalid_argument("WrappingByteBuffer: if the length is zero, the pointer must be NULL!");
  attach(data, length, "WrappingByteBuffer pointer/length constructor");
}
