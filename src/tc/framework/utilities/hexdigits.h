// The fixed-width hexadecimal texts of the management-processor tests' files and replies: a set number of
// characters from the start, most significant first. A character that is no digit, and a position past
// the end of a shorter text, counts as digit 0, so "123" read as four digits is 1230h.
#pragma once

#include <cstdint>

// Four characters; "a"-"f" count as "A"-"F".
std::uint16_t parseHexDigits4(const char* text);
// Two characters; only "0"-"9" and the capitals "A"-"F" count.
std::uint8_t parseHexDigits2(const char* text);
