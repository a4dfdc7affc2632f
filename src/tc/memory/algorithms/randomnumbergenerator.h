// The additive lagged-Fibonacci generator of the random address test: a 55-word table that a seed
// rotates and shifts, so that one seed always reproduces the same words.
#pragma once

#include <array>
#include <cstdint>

class RandomNumberGenerator {
 public:
  static constexpr int tableSize = 55;
  // The table every seed starts from.
  static const std::array<std::uint32_t, tableSize> seedTable;

  // Leaves the state unset: Seed runs before the first Next.
  RandomNumberGenerator() {}
  virtual ~RandomNumberGenerator();

  void Seed(std::uint32_t seed);
  // A value in 1..limit, scaled from the next table word.
  std::uint64_t Next(std::uint64_t limit);

  std::uint16_t m_J;
  std::uint16_t m_K;
  std::uint32_t m_Seed;
  std::uint32_t m_Table[tableSize];
};
