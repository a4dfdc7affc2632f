#include "tc/thermal/base/bytebuffer.h"

#include <stdexcept>
#include <string>

std::uint8_t& ByteBuffer::operator[](std::size_t index) const {
  if (size_ == 0) throw std::out_of_range("A ByteBuffer of length 0 has no elements to access!");
  if (index >= size_)
    throw std::out_of_range("ByteBuffer index " + std::to_string(index) + " is not below its length " +
                            std::to_string(size_));
  return bytes_[index];
}

std::vector<std::uint8_t> ByteBuffer::copyRange(std::size_t from, std::size_t count) const {
  if (from > size_ || count > size_ - from)
    throw std::out_of_range("ByteBuffer range " + std::to_string(from) + "+" + std::to_string(count) +
                            " is not inside its length " + std::to_string(size_));
  return std::vector<std::uint8_t>(bytes_ + from, bytes_ + from + count);
}

OwningByteBuffer::OwningByteBuffer(std::size_t length, std::uint8_t fill)
    : ByteBuffer(nullptr, 0), storage_(length, fill) {
  reset(storage_.data(), storage_.size());
}
