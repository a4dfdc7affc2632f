/*
 * Turns a seed into a starting table and then draws from it by adding two table words a fixed 31
 * places apart. The seed, modulo 1760, splits into whole-word rotations and up to 31 single-bit
 * shifts: 33 gives one of each. Each draw overwrites a table word, so results depend on every draw
 * since Seed.
 */
#include "randomnumbergenerator.h"

#include <cmath>

const std::array<std::uint32_t, RandomNumberGenerator::tableSize> RandomNumberGenerator::seedTable = {
    0x99353733, 0x01303454, 0x0F056788, 0x25CCE7A1, 0x335612BA, 0x29051643, 0x74048753, 0x61760547,
    0x89365876, 0x48967407, 0x112564E9, 0x36D730C6, 0x52B958A2, 0x0A41D10B, 0x13487393, 0x2D9287F9,
    0x14075C95, 0x43A6504A, 0x9982C57B, 0x86FF7455, 0x64584786, 0x54305283, 0x58904647, 0x72945614,
    0x90751493, 0x56149085, 0x7657F689, 0x53765845, 0x66234982, 0x43765934, 0x583F6095, 0x4A975B47,
    0x564C875E, 0x94407E45, 0x64298F54, 0x17569E12, 0x5A4C5645, 0x8A52E480, 0x4648C356, 0x3986B747,
    0x1476235E, 0x45CF5943, 0x07021975, 0x56438571, 0x05647587, 0x14D76B1C, 0x7C8B3644, 0x0454F396,
    0x2B3584A5, 0x983B26C0, 0x45ED7D54, 0x67D536D8, 0x4980A443, 0x6B70F077, 0x4E567568};

RandomNumberGenerator::~RandomNumberGenerator() = default;

void RandomNumberGenerator::Seed(std::uint32_t seed) {
  m_Seed = seed;
  for (int i = 0; i < tableSize; ++i) m_Table[i] = seedTable[i];
  m_J = 23;
  m_K = 54;
  std::uint32_t n = seed % 1760;
  if (n == 0) return;
  if (n >= 32) {
    const int r = static_cast<int>(n >> 5);
    // Reads from seedTable, not m_Table, so no word is overwritten before it has been moved.
    for (int i = 0; i < tableSize; ++i) m_Table[(i + r) % tableSize] = seedTable[i];
  }
  for (n &= 31; n != 0; --n) {
    // The bit shifted in is bit 1 of the last word, not the bit shifted out.
    std::uint32_t carry = (m_Table[tableSize - 1] >> 1) & 1;
    for (int i = 0; i < tableSize; ++i) {
      const std::uint32_t out = m_Table[i] & 1;
      m_Table[i] = (m_Table[i] >> 1) | (carry << 31);
      carry = out;
    }
  }
}

// The sum wraps modulo 2^32 by design. Dividing it by 2^32 gives a fraction below 1, so a sum of
// 0x80000000 with limit 10 yields 5, then 6 after the final increment.
std::uint64_t RandomNumberGenerator::Next(std::uint64_t limit) {
  const std::uint32_t b = m_Table[m_J] + m_Table[m_K];
  m_Table[m_K] = b;
  m_J = m_J == 0 ? tableSize - 1 : m_J - 1;
  m_K = m_K == 0 ? tableSize - 1 : m_K - 1;
  const double x = (static_cast<double>(b) / 4294967296.0) * static_cast<double>(limit);
  return static_cast<std::uint64_t>(std::trunc(x)) + 1;
}
