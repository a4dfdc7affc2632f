// SPD images for the decoder's and the part-number rules' tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace spdtest {

using Image = std::vector<std::uint8_t>;

// 512 zero bytes but the memory type (byte 2) and the bytes given.
inline Image image(std::uint8_t type, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {}) {
  Image b(512, 0);
  b[2] = type;
  for (const auto& [at, value] : bytes) b[at] = value;
  return b;
}

}  // namespace spdtest
