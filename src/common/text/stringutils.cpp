#include "common/text/stringutils.h"

#include <algorithm>
#include <string_view>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <strings.h>

#include "common/text/debugoutput.h"
#include "platform/files/text_encoding.h"

extern "C" {
void* ZunAlloc(std::size_t size) { return std::malloc(size); }
void ZunFree(void* pointer) { std::free(pointer); }
}

namespace {

// bit 0: valid in XML text; bit 1: white space. A constant table, laid down at build time.
struct CharClasses {
  unsigned char table[256] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      unsigned char bits = 0;
      if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 254)) bits |= 1;
      if (c == 9 || c == 10 || c == 13 || c == 32) bits |= 2;
      table[c] = bits;
    }
  }
};
constexpr CharClasses charClasses;

template <typename Exception>
[[noreturn]] void fail(const std::string& message) {
  debugPrint("%s\n", message.c_str());
  throw Exception(message);
}

template <typename List>
void splitInto(const std::string& text, List& list, const std::string& delimiters) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find_first_not_of(delimiters, pos);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) end = text.size();
    list.push_back(text.substr(start, end - start));
    pos = end;
  }
}

}  // namespace

std::wstring multiByteToWide(const std::string& text, unsigned int codePage) {
  auto wide = platform::decodeCodePage(std::string(text.c_str()), codePage);  // up to the first NUL
  return wide ? *wide : std::wstring();
}

std::string wideToMultiByte(const std::wstring& text, unsigned int codePage) {
  auto bytes = platform::encodeCodePage(std::wstring(text.c_str()), codePage);
  return bytes ? *bytes : std::string();
}

int compareNoCase(const char* a, const char* b, std::size_t count) {
  return count == 0 ? ::strcasecmp(a, b) : ::strncasecmp(a, b, count);
}

int compareStringsNoCase(const std::string& a, const std::string& b, std::size_t count) {
  return compareNoCase(a.c_str(), b.c_str(), count);
}

const char* findNoCase(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  for (const char* start = haystack; *start; ++start) {
    const char* h = start;
    const char* n = needle;
    while (*h && *n && std::toupper(static_cast<unsigned char>(*h)) == std::toupper(static_cast<unsigned char>(*n))) {
      ++h;
      ++n;
    }
    if (!*n) return start;
  }
  return nullptr;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Two runs of digits by value: leading zeros skipped, then the longer run is the larger number, then
// the digits; no run is ever converted, so none can overflow.
int compareDigitRuns(std::string_view a, std::string_view b) {
  const std::size_t aZeros = std::min(a.find_first_not_of('0'), a.size());
  const std::size_t bZeros = std::min(b.find_first_not_of('0'), b.size());
  const std::string_view aValue = a.substr(aZeros);
  const std::string_view bValue = b.substr(bZeros);
  if (aValue.size() != bValue.size()) return aValue.size() < bValue.size() ? -1 : 1;
  const int digits = aValue.compare(bValue);
  return digits < 0 ? -1 : digits > 0 ? 1 : 0;
}

}  // namespace

// The texts compare as sequences of digit runs and single other characters: two digit runs by value
// and, of equal value, by their characters (so "010" sorts before "10"); anything else by its byte,
// taken as a signed 8-bit value (a byte of 0x80 and above, as in a UTF-8 letter, sorts before every
// ASCII one); a text that ends first sorts first. A lexicographic order over a total order of pieces, so it is
// transitive for any input.
int naturalCompare(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t iEnd = i;
      std::size_t jEnd = j;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      const std::string_view aRun(a.data() + i, iEnd - i);
      const std::string_view bRun(b.data() + j, jEnd - j);
      if (int byValue = compareDigitRuns(aRun, bRun)) return byValue;
      const int byText = aRun.compare(bRun);
      if (byText != 0) return byText < 0 ? -1 : 1;
      i = iEnd;
      j = jEnd;
      continue;
    }
    const auto ca = static_cast<signed char>(a[i]);
    const auto cb = static_cast<signed char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool isValidXmlChar(unsigned char c) { return charClasses.table[c] & 1; }
bool isXmlWhitespace(unsigned char c) { return charClasses.table[c] & 2; }
std::string xmlSafeText(const char* text) {
  if (!text) return {};
  std::string safe(text);
  for (char& c : safe)
    if (!(charClasses.table[static_cast<unsigned char>(c)] & 1)) c = '?';
  return safe;
}

bool isXmlSpace(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

std::string trimString(const std::string& text, std::size_t count) {
  std::string s = count == 0 ? text : text.substr(0, count);
  std::size_t begin = 0;
  while (begin < s.size() && isXmlSpace(static_cast<unsigned char>(s[begin]))) ++begin;
  std::size_t end = s.size();
  while (end > begin && isXmlSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

std::string concatString(const char* prefix, const std::string& text) {
  return std::string(prefix ? prefix : "") + text;
}

void splitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiters) {
  splitInto(text, list, delimiters);
}

void splitString(const std::string& text, std::list<std::string>& list, const std::string& delimiters) {
  splitInto(text, list, delimiters);
}

std::string formatInt(std::int32_t value, int base) {
  std::ostringstream out;
  if (base == 16)
    out << std::hex << static_cast<std::uint32_t>(value);
  else
    out << value;
  return out.str();
}

std::int32_t parselong(const std::string& text, int base) {
  if (text.empty()) fail<std::invalid_argument>("parselong string to parse has size 0");
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, base);
  if (end != text.c_str() + text.size()) fail<std::invalid_argument>("parselong invalid argument " + text);
  // strtol clamps to the long range; anything outside 32 bits, and the two extremes themselves, is refused.
  if (value <= -2147483648L) fail<std::underflow_error>("parselong underflow argument " + text);
  if (value >= 2147483647L) fail<std::overflow_error>("parselong overflow argument " + text);
  return static_cast<std::int32_t>(value);
}

std::uint32_t parseulong(const std::string& text, int base) {
  if (text.empty()) fail<std::invalid_argument>("parseulong string size 0");
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, base);
  if (end != text.c_str() + text.size()) fail<std::invalid_argument>("parselong invalid argument " + text);
  // 32-bit semantics: beyond the range is the largest value; a negation wraps modulo 2^32.
  bool negative = text.find('-') != std::string::npos;
  if (!negative && value > 0xFFFFFFFFUL) return 0xFFFFFFFFU;
  if (negative) {
    // Negated as unsigned: the signed negation of the smallest long would overflow.
    const unsigned long magnitude = 0UL - value;
    if (magnitude > 0xFFFFFFFFUL) return 0xFFFFFFFFU;
  }
  return static_cast<std::uint32_t>(value);
}

double parsedouble(const std::string& text) {
  if (text.empty()) fail<std::invalid_argument>("parsedouble string size 0");
  return std::strtod(text.c_str(), nullptr);
}

std::uint32_t powerOf16(unsigned int n) {
  std::uint32_t result = 1;
  for (unsigned int i = 0; i < n; ++i) result *= 16;
  return result;
}

std::uint64_t parseHexString(const std::string& text) {
  std::uint64_t result = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[n - 1 - i];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    result += static_cast<std::uint64_t>(digit) * powerOf16(static_cast<unsigned int>(i));
  }
  return result;
}

std::size_t wholeCharacterCut(const std::string& text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  if (!continuation(limit)) return limit;
  std::size_t lead = limit;
  while (lead > 0 && limit - lead < 3 && continuation(lead)) --lead;
  const auto byte = static_cast<unsigned char>(text[lead]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return length > limit - lead ? lead : limit;
}
