// Each word holds its own address: finds address lines that select the wrong word.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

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
    if constexpr (std::is_same_v<Access, PlainMemoryAccess>)
      if (reinterpret_cast<std::uintptr_t>(block) % 8 == 0) return CheckPlain(block, words, text);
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

 private:
  // Over plain aligned memory, the same accesses in runs the compiler can widen: each word stored once,
  // then each loaded once into a run's copy, which is compared whole and searched only when it differs.
  static std::uint64_t CheckPlain(void* block, std::uint64_t words, const char* text) {
    auto* base = static_cast<std::uint64_t*>(block);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    for (std::uint64_t i = 0; i < words; ++i) base[i] = start + i * 8;
    // Every store reaches memory before the loads, and every load comes from memory.
    asm volatile("" ::: "memory");
    constexpr std::uint64_t run = 64;
    std::uint64_t seen[run];
    for (std::uint64_t from = 0; from < words; from += run) {
      const std::uint64_t count = std::min(run, words - from);
      std::uint64_t differs = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        seen[i] = base[from + i];
        differs |= seen[i] ^ (start + (from + i) * 8);
      }
      if (!differs && !platform::holdsStuckByte(base + from, count * 8)) continue;
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* word = WordAt(block, (from + i) * 8);
        const std::uint64_t actual = platform::withStuckBit(word, seen[i], 8);
        if (actual != reinterpret_cast<std::uintptr_t>(word))
          ThrowCompareMismatch(text, word, reinterpret_cast<std::uintptr_t>(word), actual);
      }
    }
    return 0;
  }
};
