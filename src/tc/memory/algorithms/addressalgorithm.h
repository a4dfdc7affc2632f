// Each word holds its own address: finds address lines that select the wrong word.
#pragma once

#include "tc/memory/framework/memoryerror.h"
#include "testalgorithm.h"

class AddressAlgorithm : public StatelessTestAlgorithm<AddressAlgorithm> {
 public:
  static constexpr const char* className = "AddressAlgorithm";
  static constexpr const char* patterns = "each word its own address";
  template <class Access>
  static std::uint64_t Check(Access& memory, void* block, std::uint64_t length) {
    static constexpr const char* text = "error from Address Algorithm\n";
    const std::uint64_t words = length / 8;
    for (std::uint64_t i = 0; i < words; ++i) {
      std::uint8_t* word = WordAt(block, i * 8);
      memory.Store(word, reinterpret_cast<std::uintptr_t>(word));
    }
    for (std::uint64_t i = 0; i < words; ++i) {
      std::uint8_t* word = WordAt(block, i * 8);
      const std::uint64_t actual = memory.Load(word);
      if (actual != reinterpret_cast<std::uintptr_t>(word))
        ThrowCompareMismatch(text, word, reinterpret_cast<std::uintptr_t>(word), actual);
    }
    return 0;
  }
};
