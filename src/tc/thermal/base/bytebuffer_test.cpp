/*
 * Exercises the buffer through both concrete kinds, the one that allocates its bytes and the one
 * that lays a view over the test's own memory, and through a subclass left with contradictory
 * fields. Sound buffers are checked for indexes, ranges, equality and shared storage; broken ones
 * show that an operation reports the bad state instead of doing its work. Errors are compared by
 * their whole text, so a reworded message fails here.
 */
#include "tc/thermal/base/bytebuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include "tc/thermal/base/basetestsupport.h"

namespace {

using thermaltest::errorOf;

// Length 0 has to go with a null pointer, or the first call would already break the invariant.
// Filling and clearing then have nothing to touch, and an index gets a text of its own, not the
// one that names index and length.
TEST(ByteBufferTest, AnEmptyBufferHasNoElements) {
  OwningByteBuffer buffer(0, 0);
  EXPECT_EQ(buffer.getArray(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.begin(), buffer.end());
  buffer.fillAll(9);
  buffer.clearAll();
  EXPECT_EQ(errorOf<std::out_of_range>([&] { buffer[0]; }), "A ByteBuffer of length 0 has no elements to access!");
  // A const reference selects the const overload of the operator, which is a separate override.
  const ByteBuffer& view = buffer;
  EXPECT_EQ(errorOf<std::out_of_range>([&] { view[0]; }), "A ByteBuffer of length 0 has no elements to access!");
}

TEST(ByteBufferTest, IndexesStopAtTheLength) {
  OwningByteBuffer buffer(4, 7);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()), std::vector<std::uint8_t>(4, 7));
  buffer[3] = 1;
  // Bytes 2 and 3: the 7 from the constructor and the 1 just written.
  EXPECT_EQ(buffer.copyRange(2, 2), (std::vector<std::uint8_t>{7, 1}));
  EXPECT_EQ(errorOf<std::out_of_range>([&] { buffer[4]; }),
            "ByteBufferSharedImpl: index (4) must be smaller than length (4)");
  // The start, 3, is inside, but 3 + 2 = 5 passes the length of 4, so the range is refused whole
  // and not shortened.
  EXPECT_EQ(errorOf<std::out_of_range>([&] { buffer.copyRange(3, 2); }), "ByteBuffer range 3+2 is not inside its length 4");
  buffer.clearAll();
  EXPECT_EQ(buffer.copyRange(0, 4), std::vector<std::uint8_t>(4, 0));
}

TEST(ByteBufferTest, EqualWhenLengthAndBytesAre) {
  std::array<std::uint8_t, 3> bytes{7, 7, 7};
  std::array<std::uint8_t, 3> other{7, 8, 7};
  WrappingByteBuffer sameBytes(bytes);
  WrappingByteBuffer otherBytes(other);
  OwningByteBuffer three(3, 7), four(4, 7), none(0, 0);
  WrappingByteBuffer wrappedNone(nullptr, 0);
  // Buffers cannot be copied, so the table holds references; the buffers are declared above it and
  // outlive it.
  const struct {
    const ByteBuffer& left;
    const ByteBuffer& right;
    bool equal;
  } cases[] = {
      {three, sameBytes, true}, {three, otherBytes, false}, {three, four, false},
      {none, wrappedNone, true}, {none, three, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left != c.right, !c.equal);
    // Swapping the sides lets the owning and the wrapping kind each stand on the left.
    EXPECT_EQ(c.right == c.left, c.equal);
  }
}

TEST(ByteBufferTest, AWrapperLendsTheObjectsStorage) {
  // With byte members only there is no padding: the size is 1 + 5 = 6, and view[5] lands on
  // data[4].
  struct Record {
    std::uint8_t code;
    std::uint8_t data[5];
  } record{1, {2, 3, 4, 5, 6}};
  {
    WrappingByteBuffer view(record);
    EXPECT_EQ(view.size(), sizeof(Record));
    EXPECT_EQ(view.getArray(), &record.code);
    view[0] = 0x40;
    view[5] = 0x41;
  }
  // The view is gone by now, yet its writes remain, because they went straight into the record.
  EXPECT_EQ(record.code, 0x40);
  EXPECT_EQ(record.data[4], 0x41);
  EXPECT_EQ(record.data[0], 2);

  EXPECT_EQ(errorOf<std::invalid_argument>([] { WrappingByteBuffer(nullptr, 5); }),
            "WrappingByteBuffer: if the pointer is NULL, the length must be zero!");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { WrappingByteBuffer(&record.code, 0); }),
            "WrappingByteBuffer: if the length is zero, the pointer must be NULL!");
}

// Fields that break the invariant, as only attach can leave them.
class BrokenBuffer : public ByteBufferSharedImpl {
 public:
  // attach stores the fields before it checks them, so swallowing its exception here lets
  // construction finish with the broken pair in place. Were the check to come first, the object
  // would keep its valid empty defaults.
  BrokenBuffer(std::uint8_t* data, std::uint64_t length) {
    try {
      attach(data, length, "test attach");
    } catch (const std::range_error&) {
    }
  }
};

TEST(ByteBufferTest, ABrokenInvariantIsNamedByTheOperationThatMetIt) {
  const std::string rule = ": invariant \"buffer == NULL if and only if length == 0\" has been violated: ";
  BrokenBuffer noBytes(nullptr, 5);
  const ByteBuffer& view = noBytes;
  OwningByteBuffer fine(1, 0);
  const ByteBuffer& fineView = fine;
  // Const and non-const overloads carry different context texts, hence the calls through both
  // noBytes and view. In the comparisons the broken buffer is the left side, the one whose
  // operator runs.
  const struct {
    const char* context;
    std::function<void()> call;
  } cases[] = {
      {"ByteBufferSharedImpl::fillAll", [&] { noBytes.fillAll(1); }},
      {"ByteBufferSharedImpl::clearAll", [&] { noBytes.clearAll(); }},
      {"ByteBufferSharedImpl::getArray", [&] { noBytes.getArray(); }},
      {"ByteBufferSharedImpl::getArray (const)", [&] { view.getArray(); }},
      {"ByteBufferSharedImpl::operator[]", [&] { noBytes[0]; }},
      {"ByteBufferSharedImpl::operator[] (const)", [&] { view[0]; }},
      {"ByteBufferSharedImpl::operator== (const)", [&] { (void)(view == fineView); }},
      {"ByteBufferSharedImpl::operator!= (const)", [&] { (void)(view != fineView); }},
      {"ByteBufferSharedImpl::size", [&] { view.size(); }},
      {"ByteBufferSharedImpl::empty", [&] { view.empty(); }},
      {"ByteBufferSharedImpl::begin", [&] { noBytes.begin(); }},
      {"ByteBufferSharedImpl::begin (const)", [&] { view.begin(); }},
      {"ByteBufferSharedImpl::end", [&] { noBytes.end(); }},
      {"ByteBufferSharedImpl::end (const)", [&] { view.end(); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf<std::range_error>(c.call), c.context + rule + "buffer is NULL but length is 5!");

  // The other side of the rule names the pointer in 16 upper-case digits.
  std::uint8_t byte = 0;
  // A real address is needed, since the message prints it; the buffer owns nothing and leaves the
  // byte alone.
  BrokenBuffer noLength(&byte, 0);
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&byte)));
  EXPECT_EQ(errorOf<std::range_error>([&] { noLength.size(); }),
            "ByteBufferSharedImpl::size" + rule + "length is 0 but buffer is " + pointer + "!");
}

}  // namespace
