// The audio test fixture behind the ports (the machine's `fixtures` section, `audioFixture`): a word read
// from 170h gives in its high byte the inverse of the last byte written to 170h or 376h, 176h reads back
// what was written to it, and the index commands 50h-53h on 176h reach the relay registers 1292h and
// 1293h through 171h; a board of plain ports answers at 1292h and 1293h instead. Its registers are
// machine state `fixture-audio`, so every process of a run sees the relays as the last one left them.
#pragma once

#include <cstdint>

namespace platform {

class MachineHardware;

namespace sim {

// False for a port the board does not answer (then it reads all-ones and a write changes nothing).
bool audioFixtureRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t size, std::uint32_t& value);
bool audioFixtureWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t size, std::uint32_t value);

// How the relays stand now for the analog path: relay register 1292h as they switched (0 without a board,
// always 0 when stuck), and whether the fixture's plug holds the card's headphone jack.
struct AudioFixtureRelays {
  bool present = false;
  std::uint8_t relay = 0;
  bool headphonePlugged = false;
};
AudioFixtureRelays audioFixtureRelays();

}  // namespace sim
}  // namespace platform
