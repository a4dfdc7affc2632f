// A monitor's E-EDID as its base block states it (VESA E-EDID 1.3/1.4): who made it, which product and
// unit it is, and its text descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct EdidIdentity {
  std::string manufacturer;  // three letters
  std::uint16_t product = 0;
  std::uint32_t serial = 0;
  unsigned week = 0;
  unsigned year = 0;  // the model year or year of manufacture, 1990 on
  unsigned version = 0;
  unsigned revision = 0;
  std::string name;        // the monitor name descriptor (FCh)
  std::string serialText;  // the serial number descriptor (FFh)
  unsigned extensions = 0;
  std::uint8_t checksum = 0;
};

// False, with `why`, for bytes that are no E-EDID: not whole 128-byte blocks, a header other than the
// fixed one, a base block whose bytes do not sum to 0, a manufacturer code that is no three letters, an
// extension count the bytes do not hold, or an extension block whose bytes do not sum to 0 (`why` names
// the block).
bool readEdid(const std::uint8_t* bytes, std::size_t size, EdidIdentity& edid, std::string& why);

}  // namespace platform
