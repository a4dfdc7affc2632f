#include "tc/thermal/base/utility.h"

#include <cctype>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "common/text/stringutils.h"
#include "platform/files/error_text.h"

namespace Utility {

namespace {

struct Scale {
  double divisor;
  const char* prefix;
};

Scale decimalScale(std::uint64_t value) {
  if (value < 1000ull) return {1.0, ""};
  if (value < 1000000ull) return {1e3, "k"};
  if (value < 1000000000ull) return {1e6, "M"};
  if (value < 1000000000000ull) return {1e9, "G"};
  if (value < 1000000000000000ull) return {1e12, "T"};
  return {1e15, "P"};
}

Scale binaryScale(std::uint64_t value) {
  if (value < (1ull << 10)) return {1.0, ""};
  if (value < (1ull << 20)) return {1024.0, "k"};
  if (value < (1ull << 30)) return {double(1ull << 20), "M"};
  if (value < (1ull << 40)) return {double(1ull << 30), "G"};
  if (value < (1ull << 50)) return {double(1ull << 40), "T"};
  return {double(1ull << 50), "P"};
}

const char* byteUnit(std::uint64_t value) { return value == 1 ? "byte" : "bytes"; }

// The first white-space-delimited word; empty when there is none.
std::string firstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

std::string formatWithUnit(std::uint64_t value, int unitKind, std::uint64_t precision) {
  const Scale scale = decimalScale(value);
  std::string prefix = scale.prefix;
  std::string unit;
  switch (unitKind) {
    case UNIT_BYTES:
      prefix = " " + prefix;
      unit = scale.divisor == 1.0 ? byteUnit(value) : "B";
      break;
    case UNIT_RPM:
      unit = " RPM";
      break;
    case UNIT_HERTZ:
      prefix = " " + prefix;
      unit = "Hz";
      break;
    default:
      break;
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(static_cast<int>(precision)) << double(value) / scale.divisor << prefix
      << unit;
  return out.str();
}

std::string formatByteSize(std::uint64_t value, std::uint64_t decimals, bool trimTrailingZeros) {
  const Scale scale = binaryScale(value);
  const std::string unit = scale.divisor == 1.0 ? byteUnit(value) : "B";
  if (scale.divisor == 1.0) decimals = 0;
  const double power = std::pow(10.0, double(decimals));
  const double rounded = std::floor(double(value) / scale.divisor * power + 0.5) / power;
  std::ostringstream out;
  out << std::fixed << std::setprecision(static_cast<int>(decimals)) << rounded;
  std::string number = out.str();
  if (trimTrailingZeros && number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + scale.prefix + unit;
}

std::uint32_t parseHexUnsigned(const std::string& text) {
  std::istringstream in(text);
  std::uint32_t value = 0;
  in >> std::hex >> value;
  return value;
}

std::vector<std::string> splitString(const std::string& text, const std::string& separators) {
  std::vector<std::string> tokens;
  ::splitString(text, tokens, separators);
  return tokens;
}

void trimWhitespace(std::string& text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t begin = 0;
  while (begin < text.size() && blank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

std::int64_t findIgnoringCase(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return 0;
  const char* found = findNoCase(text.c_str(), pattern.c_str());
  return found ? found - text.c_str() : -1;
}

std::string digitValuesToText(const std::string& digitValues) {
  try {
    std::string digits;
    for (char value : digitValues) digits.push_back(static_cast<char>(value + 48));
    return firstWord(digits);
  } catch (...) {
    return "";
  }
}

std::string toUpperWord(const std::string& text) {
  try {
    std::string upper;
    for (char c : text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return firstWord(upper);
  } catch (...) {
    return "";
  }
}

std::string lastSystemErrorText() { return platform::lastErrorText(); }

namespace {

template <typename T>
T castUnsigned(const std::string& text) {
  const std::string error = "Utility::our_lexical_cast: bad cast while converting input '" + text + "'";
  if (std::is_unsigned<T>::value && text.find('-') != std::string::npos)
    throw std::invalid_argument(error + ": negative value detected while converting to an unsigned type");
  std::istringstream in(text);
  // The prefix decides the base.
  in.unsetf(std::ios::basefield);
  T value = 0;
  if (!(in >> value)) throw std::invalid_argument(error);
  if (in.eof() || in.peek() == std::istringstream::traits_type::eof()) return value;
  in.clear();
  std::string remaining;
  in >> remaining;
  throw std::invalid_argument(error + ": entire string was not converted -- remaining in buffer: '" + remaining + "'");
}

}  // namespace

template <>
unsigned short our_lexical_cast<unsigned short>(const std::string& text) {
  return castUnsigned<unsigned short>(text);
}

template <>
unsigned int our_lexical_cast<unsigned int>(const std::string& text) {
  return castUnsigned<unsigned int>(text);
}

template <>
int our_lexical_cast<int>(const std::string& text) {
  return castUnsigned<int>(text);
}

template <>
unsigned long our_lexical_cast<unsigned long>(const std::string& text) {
  return castUnsigned<unsigned long>(text);
}

template <>
unsigned char our_lexical_cast<unsigned char>(const std::string& text) {
  const unsigned short value = our_lexical_cast<unsigned short>(text);
  if (value > 255)
    throw std::invalid_argument("Utility::our_lexical_cast: bad cast while converting input '" + text +
                                "': value is out of range for UINT8");
  return static_cast<unsigned char>(value);
}

}  // namespace Utility
