/*
 * Builds the hex column and the text column in one pass, then joins them; a count of 0 leaves just
 * the two blanks that separate the columns.
 */
#include "common/text/hexdumpline.h"

#include <cstdio>

std::string formatHexDumpLine(const std::uint8_t* bytes, std::size_t count, std::size_t hidden) {
  std::string value, characters;
  for (std::size_t i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    value += i < hidden ? "XX" : hex;
    value += ' ';
    if (i % 4 == 3 || i + 1 == count) value += "  ";
    unsigned char c = bytes[i];
    characters += i >= hidden && c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  }
  return value + "  " + characters;
}
