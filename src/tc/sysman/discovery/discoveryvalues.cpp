#include "tc/sysman/discovery/discoveryvalues.h"

#include <cmath>

#include "common/text/stringutils.h"

const XmlObject* apparatusNamed(const XmlObject& configuration, const std::string& name) {
  for (const XmlObject& entry : configuration.getChildren())
    if (entry.compareName("APPARATUS") == 0 && compareStringsNoCase(entry.getAttribute("name", ""), name, 0) == 0)
      return &entry;
  return nullptr;
}

std::int32_t truncatedToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(value);
}

std::uint8_t parsedByte(const std::string& text, int base) {
  return static_cast<std::uint8_t>(parselong(text, base) & 0xFF);
}
