// Byte-wide I/O port access through the diagnostics kernel driver, for the management processor's
// status and register ports when its own channel cannot be used.
#pragma once

#include <cstdint>

// The byte read; 0 when nothing could be read.
std::uint8_t IoportInByte(std::uint32_t port);
void IoportOutByte(std::uint32_t port, std::uint8_t value);
