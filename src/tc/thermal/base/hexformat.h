// Hexadecimal texts of numbers and byte ranges, and the multi-line dump of bytes for the debug streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utility {

// Upper-case digits, zero-filled to the type's width (2, 4, 8, 16), "0x" in front when asked.
std::string toHexString(unsigned char value, bool withPrefix = false);
std::string toHexString(unsigned short value, bool withPrefix = false);
std::string toHexString(unsigned int value, bool withPrefix = false);
std::string toHexString(unsigned long long value, bool withPrefix = false);
std::string toHexBytes(const unsigned char* first, const unsigned char* last, const std::string& separator);

// Two digits a byte, the separator between two bytes.
template <typename Iterator>
std::string toHexString(Iterator first, Iterator last, const std::string& separator) {
  const std::vector<unsigned char> bytes(first, last);
  return toHexBytes(bytes.data(), bytes.data() + bytes.size(), separator);
}

// Lines of `width` bytes: the offset, ": ", each byte after a blank (a zero byte as "__", one more blank
// before every eighth), then, with `showAscii`, three blanks and the bytes as characters (0x20 to 0x7E as
// themselves, else "."), a short last line padded so its characters line up. std::out_of_range for width 0.
std::string hexdumpBytes(const unsigned char* first, const unsigned char* last, bool showAscii, std::size_t width);

template <typename Iterator>
std::string hexdump(Iterator first, Iterator last, bool showAscii = true, std::size_t width = 16) {
  const std::vector<unsigned char> bytes(first, last);
  return hexdumpBytes(bytes.data(), bytes.data() + bytes.size(), showAscii, width);
}

}  // namespace Utility
