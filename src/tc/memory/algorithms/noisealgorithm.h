// Complementary data written to both ends of the block in turn, the cursors meeting in the middle.
#pragma once

#include "tc/memory/framework/memoryerror.h"
#include "testalgorithm.h"

class NoiseAlgorithm : public StatelessTestAlgorithm<NoiseAlgorithm> {
 public:
  static constexpr const char* className = "NoiseAlgorithm";
  static constexpr const char* patterns = "each word its address, its mirror word the complement, from both ends";
  template <class Access>
  static std::uint64_t Check(Access& memory, void* block, std::uint64_t length) {
    static constexpr const char* text = "error from Noise Algorithm\n";
    const std::uint64_t words = length / 8;
    // One word has no mirror, and with none `words - 1` below would wrap round.
    if (words < 2) return 0;
    // The first round stores each pair and reads it back at once; the second only reads, so it
    // also finds words that stores to later pairs disturbed.
    for (bool writing : {true, false}) {
      std::uint8_t* low = WordAt(block, 0);
      std::uint8_t* high = WordAt(block, (words - 1) * 8);
      // Five words make the pairs 0-4 and 1-3; the cursors then meet on word 2 and the loop ends.
      for (; low < high; low += 8, high -= 8) {
        const std::uint64_t v = reinterpret_cast<std::uintptr_t>(low);
        // The high word holds the complement of the low word's address, not of its own.
        const std::uint64_t c = ~v;
        if (writing) {
          memory.Store(low, v);
          memory.Store(high, c);
        }
        const std::uint64_t lowActual = memory.Load(low);
        const std::uint64_t highActual = memory.Load(high);
        if (lowActual != v) ThrowCompareMismatch(text, low, v, lowActual);
        if (highActual != c) ThrowCompareMismatch(text, high, c, highActual);
      }
    }
    return 0;
  }
};
