// Values the storage discovery reads from the texts of the devices it finds.
#pragma once

#include <cstdint>
#include <string>

// The signed 32-bit number at the start of the text, its base from the text as a standard input
// stream takes it (0x or 0X hexadecimal, any other leading 0 octal, else decimal), leading blanks
// skipped; 0 when the text holds none.
std::int32_t ParseNumber(const std::string& text);
