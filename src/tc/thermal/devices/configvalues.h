// Numbers of the system configuration file's apparatus entries: each attribute is either decimal or
// hexadecimal text, and a text that is not wholly such a number within range is refused, never read as 0.
#pragma once

#include <string>

namespace thermalbench {

// std::invalid_argument naming `what` and the text for an empty text, a character other than a decimal
// digit, or a value above `largest`.
unsigned decimalAttribute(const std::string& text, unsigned largest, const std::string& what);
// The same for hexadecimal digits after an optional "0x" or "0X".
unsigned hexAttribute(const std::string& text, unsigned largest, const std::string& what);

}  // namespace thermalbench
