// One line of the survey's hex dumps: bytes as "%02X " in groups of four, each group followed by two
// blanks, two more blanks, then the bytes as text (20h-7Eh as themselves, "." for the others). The
// first `hidden` bytes show as "XX" and ".".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string formatHexDumpLine(const std::uint8_t* bytes, std::size_t count, std::size_t hidden = 0);
