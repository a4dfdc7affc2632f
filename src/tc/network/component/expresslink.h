// The PCI Express link of the bridge above an adapter, as its configuration space gives it (the list's
// walk is vm/hardware/pcicapability.h).
#pragma once

#include <cstdint>
#include <string>

#include "vm/hardware/pcicapability.h"

struct ExpressLink {
    bool found = false;
    unsigned speed = 0;  // Link Status bits 3-0
    unsigned width = 0;  // bits 9-4
};

// A read that fails is a ZunError.
ExpressLink FindExpressLink(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
ExpressLink FindExpressLink(const PciConfigReads& reads);
// "2.5GT/s", "5.0GT/s", "8.0GT/s", " " for another code, empty without a capability.
std::string LinkSpeedText(const ExpressLink& link);
