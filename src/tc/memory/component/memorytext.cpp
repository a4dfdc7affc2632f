#include "tc/memory/component/memorytext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/config/fileutils.h"

namespace {

void store(int width, std::uint32_t value, void* out) {
  switch (width) {
    case 0: *static_cast<std::uint8_t*>(out) = static_cast<std::uint8_t>(value); break;
    case 1: *static_cast<std::uint16_t*>(out) = static_cast<std::uint16_t>(value); break;
    case 2: *static_cast<std::uint32_t*>(out) = value; break;
    default: break;
  }
}

}  // namespace

int ParseScaledNumber(const std::string& text, int width, void* out) {
  // The work buffer holds 31 characters and the terminator: a longer text would overrun it (or, cut, be
  // read as another number), so it is refused.
  std::string work = text.substr(0, std::strlen(text.c_str()));
  if (work.size() > 31) return scaledNumberEmpty;
  std::uint32_t multiplier = 1;
  if (work.size() >= 2) {
    switch (work.back()) {
      case 'k':
      case 'K': multiplier = 1024; work.pop_back(); break;
      case 'm':
      case 'M': multiplier = 0x100000; work.pop_back(); break;
      case 'g':
      case 'G': multiplier = 0x40000000; work.pop_back(); break;
      case 'h':
      case 'H': {
        work.pop_back();
        std::uint32_t value = 0, place = 1;
        for (auto it = work.rbegin(); it != work.rend(); ++it) {
          std::uint32_t digit = static_cast<std::uint32_t>(static_cast<unsigned char>(*it)) - '0';
          if (digit > 9) digit -= 7;
          value += digit * place;
          place *= 16;
        }
        store(width, value, out);
        return 0;
      }
      default: break;
    }
  }
  if (work.empty()) return scaledNumberEmpty;
  const std::uint32_t n = static_cast<std::uint32_t>(std::atoi(work.c_str()));
  switch (width) {
    case 0: store(0, n, out); break;
    case 1: store(1, (n & 0xFFFF) * (multiplier & 0xFFFF), out); break;
    case 2: store(2, n * multiplier, out); break;
    default: break;
  }
  return 0;
}

std::uint32_t ParseScaledNumber32(const std::string& text) {
  std::uint32_t value = 0;
  ParseScaledNumber(text, 2, &value);
  return value;
}

std::string FormatScaledKilobytes(std::uint32_t kilobytes) {
  std::uint32_t value = kilobytes;
  char suffix = 'K';
  if (kilobytes % 0x100000 == 0) {
    value = kilobytes / 0x100000;
    suffix = 'G';
  } else if (kilobytes % 1024 == 0) {
    value = kilobytes / 1024;
    suffix = 'M';
  }
  std::string text = formatString("%ld", static_cast<long>(value));
  if (value > 0) text += suffix;
  return text;
}

char ToPrintableChar(char c) {
  const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == ' ';
  return keep ? c : '.';
}

void AppendHexDumpProperty(XmlObject& element, const std::uint8_t* data, std::uint16_t start, std::size_t count) {
  count = std::clamp<std::size_t>(count, 1, 16);
  const std::string range = formatString("%04X - %04X", unsigned{start}, static_cast<unsigned>(start + count - 1));
  std::string hex, characters;
  for (std::size_t i = 0; i < count; ++i) {
    hex += formatString("%02X ", unsigned{data[i]});
    characters += formatString("%2c ", ToPrintableChar(static_cast<char>(data[i])));
    if (i % 4 == 3 || i + 1 == count) {
      hex += "  ";
      characters += "  ";
    }
  }
  XmlObject property;
  property.setName("property");
  property.setStringAttribute("name", range);
  property.setStringAttribute("caption", range);
  property.setStringAttribute("hexData", "1");
  property.setStringAttribute("value", hex + "________________" + characters);
  element.addChild(std::move(property));
}

void AppendHexDumpProperties(XmlObject& element, const std::uint8_t* data, std::size_t length) {
  element.setName("structure");
  element.setStringAttribute("techDetail", "1");
  for (std::size_t offset = 0; offset < length; offset += 16)
    AppendHexDumpProperty(element, data + offset, static_cast<std::uint16_t>(offset), std::min<std::size_t>(16, length - offset));
}
