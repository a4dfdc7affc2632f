// Byte arrays with checked element access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteBuffer {
 public:
  virtual ~ByteBuffer() = default;
  std::uint8_t* getArray() const { return bytes_; }
  std::uint8_t* begin() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Throws std::out_of_range for an index at or past the length.
  std::uint8_t& operator[](std::size_t index) const;
  // The bytes [from, from + count) as a vector; std::out_of_range when they are not all inside.
  std::vector<std::uint8_t> copyRange(std::size_t from, std::size_t count) const;

 protected:
  ByteBuffer(std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  void reset(std::uint8_t* bytes, std::size_t size) {
    bytes_ = bytes;
    size_ = size;
  }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

class OwningByteBuffer : public ByteBuffer {
 public:
  OwningByteBuffer(std::size_t length, std::uint8_t fill);

 private:
  std::vector<std::uint8_t> storage_;
};
