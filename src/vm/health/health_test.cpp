#include "vm/health.h"

#include <gtest/gtest.h>


namespace {

TEST(Health, WithoutTheHealthDriverNothingIsAvailable) {
  EXPECT_FALSE(dvmIsHealthAvailable());
}

}  // namespace
