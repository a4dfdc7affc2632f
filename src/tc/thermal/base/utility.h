// The text and number helpers the component's layers share: numbers with unit prefixes, hexadecimal
// parsing and texts, splitting, trimming, case-insensitive search, the validating number conversion and
// the system's error texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Utility {

enum UnitKind { UNIT_BYTES = 1, UNIT_RPM = 2, UNIT_HERTZ = 3 };

// The value scaled by a decimal prefix (k, M, G, T, P) in fixed notation with `precision` decimals, then
// the unit: "1.5 kB", "2.4k RPM", "2.4 GHz"; any other kind has no unit.
std::string formatWithUnit(std::uint64_t value, int unitKind, std::uint64_t precision = 0);
// A byte count scaled by a binary prefix: "1.5 kB", "1023 bytes", "1 byte".
std::string formatByteSize(std::uint64_t value, std::uint64_t decimals = 0, bool trimTrailingZeros = true);
// The hexadecimal number at the start of the text ("1F", "0x1f", " 1f h"): 0 when there is none, the
// largest value when it is too large, as a stream read leaves them.
std::uint32_t parseHexUnsigned(const std::string& text);
// The non-empty runs of characters that are none of the separators.
std::vector<std::string> splitString(const std::string& text, const std::string& separators);
// White space as the C library classifies it, removed at both ends.
void trimWhitespace(std::string& text);
// The first position of the pattern, letter case ignored, or -1; an empty pattern is found at 0.
std::int64_t findIgnoringCase(const std::string& text, const std::string& pattern);
// Each byte b becomes the character b + '0'; the first white-space-delimited word of the result.
std::string digitValuesToText(const std::string& digitValues);
// The text in capitals, its first white-space-delimited word.
std::string toUpperWord(const std::string& text);
// The system's text for the calling thread's last error.
std::string lastSystemErrorText();

// The whole text as a number, decimal, octal ("0" in front) or hexadecimal ("0x"); std::invalid_argument
// for a minus sign anywhere, no number, a value too large or text left over.
template <typename T>
T our_lexical_cast(const std::string& text);
template <>
unsigned short our_lexical_cast<unsigned short>(const std::string& text);
template <>
unsigned int our_lexical_cast<unsigned int>(const std::string& text);
template <>
unsigned char our_lexical_cast<unsigned char>(const std::string& text);
template <>
unsigned long our_lexical_cast<unsigned long>(const std::string& text);
// The signed form reads a minus sign.
template <>
int our_lexical_cast<int>(const std::string& text);

}  // namespace Utility
