#include "tc/thermal/base/optional.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

const char* const untested = "Optional<T> type conversion called without testing object for validity";
const char* const invalid = "Optional<T> type conversion called with invalid object";

template <typename T>
std::string readFailure(const Optional<T>& optional) {
  try {
    static_cast<void>(optional.value());
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "no exception";
}

TEST(OptionalTest, ReadingNeedsTheQuestionFirstAndAValue) {
  Optional<std::uint8_t> empty;
  EXPECT_FALSE(empty.hasValue());
  EXPECT_EQ(readFailure(empty), untested);
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(readFailure(empty), invalid);

  Optional<std::string> text;
  text = std::string("abc");
  EXPECT_TRUE(text.hasValue());
  EXPECT_EQ(readFailure(text), untested) << "hasValue is no test";
  ASSERT_TRUE(text.isValid());
  EXPECT_EQ(static_cast<std::string&>(text), "abc");
  EXPECT_EQ(text.value(), "abc");
}

TEST(OptionalTest, CopiesAndAssignmentsStartUntested) {
  Optional<std::string> original;
  original = std::string("abc");
  ASSERT_TRUE(original.isValid());

  Optional<std::string> copy(original);
  EXPECT_EQ(readFailure(copy), untested);
  EXPECT_EQ(original.value(), "abc") << "the copied object stays readable";
  ASSERT_TRUE(copy.isValid());
  EXPECT_EQ(copy.value(), "abc");

  original = std::string("def");
  EXPECT_EQ(readFailure(original), untested);
  ASSERT_TRUE(original.isValid());
  EXPECT_EQ(original.value(), "def");
  EXPECT_EQ(copy.value(), "abc") << "copies are independent";

  original = Optional<std::string>();
  EXPECT_FALSE(original.isValid());
  EXPECT_EQ(readFailure(original), invalid);
}

TEST(OptionalTest, SelfAssignmentKeepsTheValue) {
  Optional<std::string> text;
  text = std::string("abc");
  Optional<std::string>& same = text;
  text = same;
  ASSERT_TRUE(text.isValid());
  EXPECT_EQ(text.value(), "abc");
  // Assigning the held value itself: the copy is taken before the old value is dropped.
  text = text.value();
  ASSERT_TRUE(text.isValid());
  EXPECT_EQ(text.value(), "abc");
}

// A value whose copying fails on demand, as an allocation would.
struct FragileCopy {
  static bool failing;
  int n = 0;
  explicit FragileCopy(int value) : n(value) {}
  FragileCopy(const FragileCopy& other) : n(other.n) {
    if (failing) throw std::bad_alloc();
  }
};
bool FragileCopy::failing = false;

TEST(OptionalTest, AFailedCopyLeavesItEmpty) {
  Optional<FragileCopy> held;
  held = FragileCopy(1);
  FragileCopy::failing = true;
  EXPECT_THROW(held = FragileCopy(2), std::bad_alloc);
  FragileCopy::failing = false;
  EXPECT_FALSE(held.isValid());
}

}  // namespace
