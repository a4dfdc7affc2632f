#include "common/streams/pointerarray.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

struct PointerArrayTestAccess {
  static void damage(PointerArray& array) { array.valid_ = 0; }
};

namespace {

std::string errorOf(const PointerArray& array, std::size_t index) {
  try {
    array.at(index);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(PointerArray, GrowsByAQuarterAndKeepsEveryItemInOrder) {
  PointerArray array;
  EXPECT_EQ(array.capacity(), 64u);
  std::vector<int> values(200);
  std::vector<std::size_t> capacities;
  for (int& value : values) {
    array.append(&value);
    if (capacities.empty() || capacities.back() != array.capacity()) capacities.push_back(array.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{64, 80, 100, 125, 156, 195, 243}));
  ASSERT_EQ(array.count(), 200u);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(array.at(i), &values[i]) << i;
  array.clear();
  EXPECT_EQ(array.count(), 0u);
  EXPECT_EQ(errorOf(array, 0), "Error: Index out of bounds.");
}

TEST(PointerArray, ADamagedValidityWordHidesTheItems) {
  PointerArray array;
  int value = 0;
  array.append(&value);
  EXPECT_EQ(errorOf(array, 1), "Error: Index out of bounds.");
  PointerArrayTestAccess::damage(array);
  EXPECT_EQ(array.count(), 0u);
  EXPECT_EQ(errorOf(array, 0), "Error: memory corruption.");
  EXPECT_THROW(array.append(&value), std::runtime_error);
}

}  // namespace
