// The front diagnostics panel (the HVZN board): present by its system-configuration entry, or, without
// one and with a known machine id, by the management processor's I/O bits for the product's panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/xml/xmlobject.h"

struct HvznPanel {
  bool present = false;
  std::uint8_t useChannel = 0;
  std::uint16_t dataBaseAddress = 0;
  std::uint16_t dataOffset = 0;
  std::uint8_t dataBit = 0;
  std::uint8_t gpoByteIndex = 0;
  std::uint8_t blinkTest = 1;
};

// `readIoBitsByte` reads one I/O-bits byte of the management processor; it is asked only without an
// entry and with a known machine id. A number of the entry that does not parse throws parselong's error.
HvznPanel findHvznPanel(const XmlObject& configuration, bool machineIdUnknown, const std::string& productName,
                        const std::function<std::uint8_t(std::uint32_t)>& readIoBitsByte);
