// What an operator's hands do to the simulated enclosures behind an array controller: open or close an
// enclosure's drawer. An open drawer speeds its fans up by three speed codes (at most 7) once they have
// settled; closing it takes the three off again. Or press an enclosure's UID button: it switches the
// UID light (its Enclosure elements' IDENT) on or off.
#pragma once

#include <cstdint>

namespace platform::sim {

inline constexpr std::uint64_t sesFanSettleMs = 3000;
bool setSesDrawer(int port, std::uint16_t handle, bool open);
// False when the controller has no such enclosure or it has no Enclosure element.
bool pressSesUidButton(int port, std::uint16_t handle);

}  // namespace platform::sim
