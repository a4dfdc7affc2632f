/*
 * Checks the generator against a slow model that does the same work on a bit string, comparing
 * first the seeded tables and then long runs of outputs. Generator and model must advance in step,
 * one draw each, because every draw changes the table behind the later ones. Separate tests pin a
 * few table words and shifts by hand, so that an error shared with the model would still show
 * there.
 */
#include "randomnumbergenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The generator restated another way: the table as one 1760-bit string (word 0's bit 31 first), a
// seed's shifts moving the whole string right and feeding in bit 1 of the last word; the two indices
// derived from the step count rather than kept.
class ModelGenerator {
 public:
  explicit ModelGenerator(std::uint32_t seed) {
    const std::uint32_t n = seed % 1760;
    const int rotation = static_cast<int>(n >> 5);
    for (int i = 0; i < 55; ++i) table[(i + rotation) % 55] = RandomNumberGenerator::seedTable[i];
    if (n == 0) return;
    std::vector<bool> bits;
    for (std::uint32_t word : table)
      for (int b = 31; b >= 0; --b) bits.push_back((word >> b) & 1);
    for (std::uint32_t s = 0; s < (n & 31); ++s) {
      // The string ends with bit 0 of the last word, so the second entry from the end is its bit
      // 1. It is read before the pop, which would move it.
      const bool in = bits[bits.size() - 2];
      bits.pop_back();
      bits.insert(bits.begin(), in);
    }
    for (int i = 0; i < 55; ++i) {
      std::uint32_t word = 0;
      for (int b = 0; b < 32; ++b) word = (word << 1) | (bits[i * 32 + b] ? 1 : 0);
      table[i] = word;
    }
  }
  std::uint32_t next() {
    // At step 0 this gives k = 54 and j = 78 % 55 = 23, the generator's starting indices; both
    // then fall by one per step and wrap from 0 to 54.
    const int k = 54 - static_cast<int>(step % 55);
    const int j = (k + 55 - 31) % 55;
    ++step;
    table[k] += table[j];
    return table[k];
  }

  std::uint32_t table[55];
  std::uint64_t step = 0;
};

TEST(RandomNumberGenerator, TheSeedTableIsTheConstantOne) {
  EXPECT_EQ(RandomNumberGenerator::seedTable[0], 0x99353733u);
  EXPECT_EQ(RandomNumberGenerator::seedTable[23], 0x72945614u);
  EXPECT_EQ(RandomNumberGenerator::seedTable[31], 0x4A975B47u);
  EXPECT_EQ(RandomNumberGenerator::seedTable[54], 0x4E567568u);
}

TEST(RandomNumberGenerator, ThousandOutputsEqualTheModelForEachSeed) {
  // The seeds cover no change, one shift, one rotation, both together, the largest of each (54
  // words and 31 bits), and the wrap at 1760, where 1761 acts like 1. m_Seed keeps the unreduced
  // number.
  for (std::uint32_t seed : {0u, 1u, 32u, 33u, 1759u, 1760u, 1761u}) {
    SCOPED_TRACE(seed);
    RandomNumberGenerator generator;
    generator.Seed(seed);
    EXPECT_EQ(generator.m_Seed, seed);
    ModelGenerator model(seed);
    for (int i = 0; i < 55; ++i) ASSERT_EQ(generator.m_Table[i], model.table[i]) << "word " << i;
    for (int n = 0; n < 1000; ++n) {
      const std::uint64_t b = model.next();
      ASSERT_EQ(generator.Next(~0ull), (b << 32) | 1) << "output " << n;
    }
  }
}

TEST(RandomNumberGenerator, SeedsRotateAndShiftTheTable) {
  const auto& c = RandomNumberGenerator::seedTable;
  RandomNumberGenerator generator;
  generator.Seed(1760);
  EXPECT_TRUE(std::equal(c.begin(), c.end(), generator.m_Table));
  generator.Seed(32);
  EXPECT_EQ(generator.m_Table[0], c[54]);
  EXPECT_EQ(generator.m_Table[1], c[0]);
  generator.Seed(1);
  // Bit 1 of 4E567568h is 0; bit 0 of 99353733h moves into the top of word 1.
  EXPECT_EQ(generator.m_Table[0], 0x99353733u >> 1);
  EXPECT_EQ(generator.m_Table[1], (0x01303454u >> 1) | 0x80000000u);
  generator.Seed(0);
  EXPECT_EQ(generator.Next(~0ull), (std::uint64_t{0x72945614u + 0x4E567568u} << 32) | 1);
}

TEST(RandomNumberGenerator, SmallLimitsScaleIntoOneToLimit) {
  RandomNumberGenerator generator;
  ModelGenerator model(33);
  generator.Seed(33);
  for (std::uint64_t limit : {1ull, 2ull, 10ull, 1759ull, 1000000ull, 1ull << 40}) {
    for (int n = 0; n < 50; ++n) {
      const std::uint64_t b = model.next();
      // The product needs up to 72 bits at the limit 2^40, hence the 128-bit type. For these
      // limits the generator's double arithmetic is exact, so the two must agree to the last unit.
      const std::uint64_t expected =
          static_cast<std::uint64_t>((static_cast<unsigned __int128>(b) * limit) >> 32) + 1;
      const std::uint64_t got = generator.Next(limit);
      ASSERT_EQ(got, expected) << limit;
      ASSERT_GE(got, 1u);
      ASSERT_LE(got, limit);
    }
  }
}

}  // namespace
