// Walking ones, walking zeros and walking bytes, each in its own third of the block.
#pragma once

#include "tc/memory/framework/memoryerror.h"
#include "testalgorithm.h"

class WalkAlgorithm : public StatelessTestAlgorithm<WalkAlgorithm> {
 public:
  static constexpr const char* className = "WalkAlgorithm";
  static constexpr const char* patterns = "walking ones, walking zeros, walking bytes";
  template <class Access>
  static std::uint64_t Check(Access& memory, void* block, std::uint64_t length) {
    static constexpr const char* text = "error from Walk algorithm\n";
    struct Region {
      std::uint64_t start, stop;
    };
    static constexpr Region regions[] = {{0x0000000000000001ull, 0x0000000080000000ull},
                                         {0x00000000FFFFFFFEull, 0x000000007FFFFFFFull},
                                         {0x0000000001010101ull, 0x0000000080808080ull}};
    // A length of 100 gives a third of 33 bytes and 4 words, so each region tests 32 bytes; the
    // remainders stay untouched, and under 24 bytes nothing is tested.
    const std::uint64_t third = length / 3;
    const std::uint64_t words = third / 8;
    // The second pass only loads, so it must rebuild the same pattern sequence; it finds words
    // that a later store changed.
    for (bool writing : {true, false}) {
      for (int r = 0; r < 3; ++r) {
        // Region starts need not be word aligned.
        std::uint8_t* start = WordAt(block, third * r);
        std::uint64_t p = regions[r].start;
        for (std::uint64_t k = 0; k < words; ++k) {
          std::uint8_t* word = start + k * 8;
          if (writing) memory.Store(word, p);
          const std::uint64_t actual = memory.Load(word);
          if (actual != p) ThrowCompareMismatch(text, word, p, actual);
          // The rotation below still runs after this reset, so a region's start value appears only
          // at its first word: after 80000000h comes 2, not 1.
          if (p == regions[r].stop) p = regions[r].start;
          p = (p << 1) | (p >> 63);
        }
      }
    }
    return 0;
  }
};
