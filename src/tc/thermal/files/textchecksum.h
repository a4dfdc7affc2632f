// The checksum that guards the component's data files: the CRC of the POSIX cksum utility, so a shipped
// file's value can be checked with that tool.
#pragma once

#include <cstdint>
#include <string>

std::uint32_t computeTextChecksum(const std::string& text);
