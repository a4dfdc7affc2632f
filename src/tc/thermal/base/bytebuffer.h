// Runs of raw bytes handed between layers (requests, answers, firmware tables). Every operation checks the
// buffer's invariant (no bytes if and only if no length) and every element access its index, so a broken
// buffer or a bad index is a standard exception with a precise text instead of a stray memory access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteBuffer {
 public:
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  virtual ~ByteBuffer() = default;
  virtual void fillAll(std::uint8_t value) = 0;
  virtual void clearAll() = 0;
  virtual const std::uint8_t* getArray() const = 0;
  virtual std::uint8_t* getArray() = 0;
  // std::out_of_range for an index at or past the length.
  virtual const std::uint8_t& operator[](std::uint64_t index) const = 0;
  virtual std::uint8_t& operator[](std::uint64_t index) = 0;
  virtual bool operator==(const ByteBuffer& other) const = 0;
  virtual bool operator!=(const ByteBuffer& other) const = 0;
  virtual std::uint64_t size() const = 0;
  virtual bool empty() const = 0;
  virtual const std::uint8_t* begin() const = 0;
  virtual std::uint8_t* begin() = 0;
  virtual const std::uint8_t* end() const = 0;
  virtual std::uint8_t* end() = 0;
  // The bytes [from, from + count) as a vector; std::out_of_range when they are not all inside.
  std::vector<std::uint8_t> copyRange(std::size_t from, std::size_t count) const;

 protected:
  ByteBuffer() = default;
};

// Every operation for every kind of buffer; it owns nothing.
class ByteBufferSharedImpl : public ByteBuffer {
 public:
  void fillAll(std::uint8_t value) override;
  void clearAll() override;
  const std::uint8_t* getArray() const override;
  std::uint8_t* getArray() override;
  const std::uint8_t& operator[](std::uint64_t index) const override;
  std::uint8_t& operator[](std::uint64_t index) override;
  bool operator==(const ByteBuffer& other) const override;
  bool operator!=(const ByteBuffer& other) const override;
  std::uint64_t size() const override;
  bool empty() const override;
  const std::uint8_t* begin() const override;
  std::uint8_t* begin() override;
  const std::uint8_t* end() const override;
  std::uint8_t* end() override;

 protected:
  ByteBufferSharedImpl() = default;
  // Stores the fields first, then checks them under the context text.
  virtual void attach(std::uint8_t* data, std::uint64_t length, const std::string& context);
  virtual void checkIndex(std::uint64_t index) const;
  // std::range_error, starting with the context text, when the invariant is broken.
  virtual void checkInvariant(const std::string& context) const;
  // For a destructor: no bytes any more.
  void detach() {
    length_ = 0;
    end_ = nullptr;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t length_ = 0;
  std::uint8_t* end_ = nullptr;
};

// Allocates its bytes and frees them.
class OwningByteBuffer : public ByteBufferSharedImpl {
 public:
  OwningByteBuffer(std::uint64_t length, std::uint8_t defaultValue);
  ~OwningByteBuffer() override;

 private:
  std::uint8_t* owned_ = nullptr;
};

// A byte view of memory somebody else owns, which must outlive the buffer.
class WrappingByteBuffer : public ByteBufferSharedImpl {
 public:
  // The storage of a fixed-size record or array.
  template <typename T>
  explicit WrappingByteBuffer(T& object) {
    attach(reinterpret_cast<std::uint8_t*>(&object), sizeof(T), "WrappingByteBuffer object wrapping constructor");
  }
  // std::invalid_argument for a null pointer with a length or a pointer without one.
  WrappingByteBuffer(std::uint8_t* data, std::uint64_t length);
};
