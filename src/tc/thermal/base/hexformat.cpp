/*
 * Builds hexadecimal text for single numbers, byte ranges and multi-line dumps. The fixed-width
 * overloads share one formatter, and the range and dump functions take their byte digits from the
 * one-byte overload.
 */
#include "tc/thermal/base/hexformat.h"

#include <cstdio>
#include <stdexcept>

namespace Utility {

namespace {

// The digit count is a minimum, filled with zeros; 16 digits and the terminator fit the buffer.
std::string hexDigits(unsigned long long value, int digits, bool withPrefix) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, value);
  return (withPrefix ? "0x" : "") + std::string(text);
}

}  // namespace

std::string toHexString(unsigned char value, bool withPrefix) { return hexDigits(value, 2, withPrefix); }
std::string toHexString(unsigned short value, bool withPrefix) { return hexDigits(value, 4, withPrefix); }
std::string toHexString(unsigned int value, bool withPrefix) { return hexDigits(value, 8, withPrefix); }
std::string toHexString(unsigned long long value, bool withPrefix) { return hexDigits(value, 16, withPrefix); }

std::string toHexBytes(const unsigned char* first, const unsigned char* last, const std::string& separator) {
  std::string text;
  for (const unsigned char* at = first; at != last; ++at) {
    if (at != first) text += separator;
    text += toHexString(*at);
  }
  return text;
}

std::string hexdumpBytes(const unsigned char* first, const unsigned char* last, bool showAscii, std::size_t width) {
  if (width == 0) throw std::out_of_range("Utility::hexdump: width must be >= 1!");
  std::string text;
  unsigned long long offset = 0;
  for (const unsigned char* at = first; at != last;) {
    // Offsets widen from 8 to 16 digits past 0xFFFFFFFF, where the cast would cut them.
    text += offset <= 0xFFFFFFFFull ? toHexString(static_cast<unsigned int>(offset)) : toHexString(offset);
    text += ": ";
    std::string characters;
    std::size_t n = 0;
    for (; n < width && at != last; ++n, ++at, ++offset) {
      if (n != 0 && n % 8 == 0) {
        text += ' ';
        characters += ' ';
      }
      text += ' ';
      text += *at == 0 ? std::string("__") : toHexString(*at);
      characters += *at >= 0x20 && *at <= 0x7E ? static_cast<char>(*at) : '.';
    }
    if (showAscii) {
      // Only a short last line leaves offset off a multiple of width. With 3 bytes of 16, 13 * 3 =
      // 39 blanks replace the absent bytes and 1 - 0 = 1 the absent group gap. n is at least 1
      // here, so n - 1 cannot wrap.
      if (offset % width != 0) {
        text.append((width - n) * 3, ' ');
        if (width > 8) text.append((width - 1) / 8 - (n - 1) / 8, ' ');
      }
      text += "   " + characters;
    }
    text += '\n';
  }
  return text;
}

}  // namespace Utility
