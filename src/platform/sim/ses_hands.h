// What an operator's hands do to the simulated enclosures behind an array controller: open or close an
// enclosure's drawer. An open drawer speeds its fans up by three speed codes (at most 7) once they have
// settled; closing it takes the three off again.
#pragma once

#include <cstdint>

namespace platform::sim {

inline constexpr std::uint64_t sesFanSettleMs = 3000;
bool setSesDrawer(int port, std::uint16_t handle, bool open);

}  // namespace platform::sim
