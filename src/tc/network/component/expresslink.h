// The PCI Express link of the bridge above an adapter, as its configuration space gives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct ExpressLink {
    bool found = false;
    unsigned speed = 0;  // Link Status bits 3-0
    unsigned width = 0;  // bits 9-4
};

// The walk of the capability list stops at a zero pointer, a pointer below 40h or one seen before, and
// after 48 capabilities, so a list that loops back on itself ends. A read that fails is a ZunError.
ExpressLink FindExpressLink(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

// The walk over reads of the test's own: a byte at an offset, a dword and a word by index.
struct ConfigReads {
    std::function<std::uint8_t(std::uint8_t offset)> byte;
    std::function<std::uint32_t(std::uint8_t index)> dword;
    std::function<std::uint16_t(std::uint8_t index)> word;
};
ExpressLink FindExpressLink(const ConfigReads& reads);
// "2.5GT/s", "5.0GT/s", "8.0GT/s", " " for another code, empty without a capability.
std::string LinkSpeedText(const ExpressLink& link);
