// Reads every 32-bit word once; only the framework's error-correction checks can fail a read test.
#pragma once

#include "testalgorithm.h"

class SequentialReadAlgorithm : public StatelessTestAlgorithm<SequentialReadAlgorithm> {
 public:
  static constexpr const char* className = "SequentialReadAlgorithm";
  static constexpr const char* patterns = "reads only (no pattern written)";
  template <class Access>
  static std::uint64_t Check(Access& memory, void* block, std::uint64_t length) {
    const std::uint64_t words = length / 4;
    for (std::uint64_t i = 0; i < words; ++i) memory.Load32(WordAt(block, i * 4));
    return 0;
  }
};
