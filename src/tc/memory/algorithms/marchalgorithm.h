// Six march elements of zeros and low-half ones, up and down the block.
#pragma once

#include <cstring>

#include "tc/memory/framework/memoryerror.h"
#include "testalgorithm.h"

class MarchAlgorithm : public StatelessTestAlgorithm<MarchAlgorithm> {
 public:
  static constexpr const char* className = "MarchAlgorithm";
  static constexpr const char* patterns = "march elements of zeros and low-half ones, up and down";
  template <class Access>
  static std::uint64_t Check(Access& memory, void* block, std::uint64_t length) {
    static constexpr const char* text = "error from March Algorithm\n";
    // Stores toggle only the lower 32 bits; the upper half is written as zero and compared with
    // zero in each element.
    constexpr std::uint64_t x = 0x00000000FFFFFFFFull;
    struct Element {
      bool ascending;
      std::uint64_t expected, next;
    };
    // Each element expects what the one before it stored, and the first expects the zeros of the
    // memset, so reordering or dropping a row makes good memory fail.
    static constexpr Element elements[] = {{true, 0, x}, {true, x, 0}, {true, 0, x},
                                           {false, x, 0}, {false, 0, x}, {false, x, 0}};
    std::memset(block, 0, length);
    const std::uint64_t words = length / 8;
    for (const Element& element : elements) {
      for (std::uint64_t n = 0; n < words; ++n) {
        // Descending, four words are visited as 3, 2, 1, 0, at byte offsets 24 down to 0.
        std::uint8_t* word = WordAt(block, (element.ascending ? n : words - 1 - n) * 8);
        const std::uint64_t actual = memory.Load(word);
        if (actual != element.expected) ThrowCompareMismatch(text, word, element.expected, actual);
        // Stored only after the check, so a later word of this element is read after its neighbour
        // has changed.
        memory.Store(word, element.next);
      }
    }
    return 0;
  }
};
