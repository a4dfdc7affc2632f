#include "tc/thermal/xml/xmltextnormalizer.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDecimal(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The code point of the digits, or none past U+10FFFF (however many digits there are).
bool readCodePoint(std::string_view digits, int base, std::uint32_t& value) {
  value = 0;
  for (char c : digits) {
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(hexValue(c));
    if (value > 0x10FFFF) return false;
  }
  return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The decoded form of one candidate "&...;" appended to out; false when it is no reference.
// The candidate is looked at only as far as it can be a reference, so a text of many ampersands before one
// far semicolon is read once, not once for each of them.
bool decodeReference(const std::map<std::string, char>& table, std::string_view candidate, std::string& out) {
  constexpr std::size_t longestName = 6;
  if (candidate.size() <= longestName) {
    auto named = table.find(std::string(candidate));
    if (named != table.end()) {
      out += named->second;
      return true;
    }
  }
  if (candidate.size() <= 3 || candidate.substr(0, 2) != "&#") return false;
  std::string_view body = candidate.substr(2, candidate.size() - 3);
  int base = 10;
  if (!std::all_of(body.begin(), body.end(), isDecimal)) {
    if (body.size() < 2 || body[0] != 'x') return false;
    body.remove_prefix(1);
    if (!std::all_of(body.begin(), body.end(), isHex)) return false;
    base = 16;
  }
  std::uint32_t cp = 0;
  if (!readCodePoint(body, base, cp) || (cp >= 0xD800 && cp <= 0xDFFF))
    throw XML_TextNormalizer::NoCharacterError(std::string(candidate));
  if (cp < 0x100)
    out += static_cast<char>(cp);
  else
    appendUtf8(out, cp);
  return true;
}

// The length of the well-formed UTF-8 sequence at text[p] (its lead byte 0x80 or above), or 0. Only
// sequences that name an XML character pass: a written text must read back.
std::size_t utf8SequenceLength(const std::string& text, std::size_t p) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(p);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (p + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(p + i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(p + i) & 0x3F);
  }
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
    return 0;
  return length;
}

bool isControl(unsigned char c) { return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; }

}  // namespace

XML_TextNormalizer::XML_TextNormalizer() {
  references_ = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
  elementText_ = {{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\n', "&#10;"},
                  {'\r', "&#13;"}, {'\t', "&#09;"}, {'`', "&#96;"}};
  attributeValue_ = elementText_;
  attributeValue_['\''] = "&apos;";
  attributeValue_['"'] = "&quot;";
}

std::string XML_TextNormalizer::unescape(const std::string& text) const {
  std::string out;
  out.reserve(text.size());
  const std::string_view whole(text);
  // The first ';' at or after the current '&': found again only once the walk has passed it.
  std::size_t semicolon = 0;
  bool sought = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      // The bytes up to the next reference in one run.
      const std::size_t amp = std::min(text.find('&', i), text.size());
      out.append(text, i, amp - i);
      i = amp;
      continue;
    }
    if (!sought || semicolon < i) {
      semicolon = text.find(';', i);
      sought = true;
    }
    if (semicolon != std::string::npos && decodeReference(references_, whole.substr(i, semicolon - i + 1), out)) {
      i = semicolon + 1;
    } else {
      out += '&';
      ++i;
    }
  }
  return out;
}

std::string XML_TextNormalizer::escape(const std::string& text, int mode) const {
  const std::map<char, std::string>& table = mode == ATTRIBUTE_VALUE ? attributeValue_ : elementText_;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    auto reference = table.find(text[i]);
    if (reference != table.end()) {
      out += reference->second;
    } else if (isControl(c)) {
      // XML 1.0 cannot carry these even as references.
      out += '?';
    } else if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length) {
        out.append(text, i, length);
        i += length;
        continue;
      }
      out += "&#" + std::to_string(c) + ";";
    } else {
      out += text[i];
    }
    ++i;
  }
  return out;
}
