#include "tc/thermal/base/randomnumbergenerator.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

TEST(RandomNumberGeneratorTest, TheSameSeedGivesTheSameSequence) {
  RandomNumberGenerator<unsigned char> first(1234, 0, 5), second(1234, 0, 5), other(4321, 0, 5);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const unsigned char a = first.generate();
    EXPECT_EQ(a, second.next());
    EXPECT_LE(a, 5);
    differs = differs || a != other.generate();
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(first.getSeed(), 1234u);
  // Seeded again, it starts over.
  first.setSeed(1234);
  RandomNumberGenerator<unsigned char> fresh(1234, 0, 5);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(first.generate(), fresh.generate());
}

// Over the whole 16-bit range every number is the top half of the engine's next output, so the engine is
// the standard Mersenne Twister, whose 10000th output from the default seed is fixed.
TEST(RandomNumberGeneratorTest, TheEngineIsTheStandardMersenneTwister) {
  RandomNumberGenerator<unsigned short> generator(5489, 0, 65535);
  std::mt19937 reference(5489);
  unsigned short last = 0;
  for (int i = 1; i <= 10000; ++i) {
    const std::uint32_t expected = reference();
    last = generator.generate();
    ASSERT_EQ(last, expected >> 16) << "output " << i;
  }
  EXPECT_EQ(last, 4123659995u >> 16);
}

TEST(RandomNumberGeneratorTest, RangesAreCheckedAndKept) {
  RandomNumberGenerator<unsigned char> generator(7, 0, 255);
  generator.setRange(3, 3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(generator.generate(), 3);
  try {
    generator.setRange(5, 4);
    ADD_FAILURE() << "max below min accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "RandomNumberGenerator::setRange: min (5) should be <= max (4)!");
  }
  EXPECT_EQ(generator.generate(), 3) << "the earlier range stays";
  EXPECT_THROW((RandomNumberGenerator<unsigned short>(7, 9, 8)), std::invalid_argument);
  try {
    RandomNumberGenerator<int> signedNumbers(7, 0, 5);
    ADD_FAILURE() << "a signed type accepted";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "RandomNumberGenerator only works for unsigned types.");
  }
}

TEST(RandomNumberGeneratorTest, SeedZeroTakesTheTimeOfDayOnce) {
  RandomNumberGenerator<unsigned short> generator(0, 0, 65535);
  const unsigned int seed = generator.getSeed();
  EXPECT_LT(seed, 86400000u);
  generator.reseed();
  EXPECT_EQ(generator.getSeed(), seed);
}

}  // namespace
