#include "tc/framework/utilities/hexdigits.h"

#include <cstring>
#include <string>

#include "vm/mp/tamselcontroller.h"

std::uint16_t parseHexDigits4(const char* text) {
  std::uint16_t value = 0;
  bool ended = text == nullptr;
  for (int i = 0; i < 4; ++i) {
    // Nothing past the terminating NUL is read.
    const char c = ended ? '\0' : text[i];
    if (c == '\0') ended = true;
    std::uint16_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint16_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint16_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint16_t>(c - 'a' + 10);
    value = static_cast<std::uint16_t>(value << 4 | digit);
  }
  return value;
}

std::uint8_t parseHexDigits2(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<std::uint8_t>(tamsel::readHexDigits(std::string(text, strnlen(text, 2)), 2));
}
