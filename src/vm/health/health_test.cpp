#include "vm/health/health.h"

#include <gtest/gtest.h>


namespace {

TEST(Health, WithoutTheHealthDriverNothingIsAvailable) {
  EXPECT_FALSE(dvmIsHealthAvailable());
}

}  // namespace
