#include "tc/thermal/devices/configvalues.h"

#include <cctype>
#include <stdexcept>

namespace thermalbench {

namespace {

unsigned attribute(const std::string& text, std::size_t from, unsigned base, unsigned largest,
                   const std::string& what) {
  const auto refuse = [&] {
    throw std::invalid_argument(what + " '" + text + "' is not a number from 0 to " + std::to_string(largest));
  };
  if (from >= text.size()) refuse();
  unsigned long value = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit = 0;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    else
      refuse();
    value = value * base + digit;
    if (value > largest) refuse();
  }
  return static_cast<unsigned>(value);
}

}  // namespace

unsigned decimalAttribute(const std::string& text, unsigned largest, const std::string& what) {
  return attribute(text, 0, 10, largest, what);
}

unsigned hexAttribute(const std::string& text, unsigned largest, const std::string& what) {
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return attribute(text, prefixed ? 2 : 0, 16, largest, what);
}

}  // namespace thermalbench
