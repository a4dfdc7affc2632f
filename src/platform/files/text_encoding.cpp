#include "platform/files/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

// The system's 8-bit code page here is the western one.
std::string charsetOf(unsigned int codePage) {
  switch (codePage) {
    case 0:
    case 1252: return "CP1252";
    case 65001: return "UTF-8";
    case 932: return "CP932";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(codePage);
  }
}

// With a substitute, an input unit that cannot be converted is replaced by it and skipped, in place of
// failing the whole text.
bool convert(const char* to, const char* from, const char* input, std::size_t inputSize, std::string& output,
             const std::string* substitute = nullptr, std::size_t unit = 1) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buffer(inputSize * 4 + 16);
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputSize;
  output.clear();
  bool ok = true;
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    std::size_t rc = ::iconv(cd, &in, &inLeft, &out, &outLeft);
    output.append(buffer.data(), buffer.size() - outLeft);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (substitute && (errno == EILSEQ || errno == EINVAL)) {
        output += *substitute;
        const std::size_t skip = inLeft < unit ? inLeft : unit;
        in += skip;
        inLeft -= skip;
        continue;
      }
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  return ok;
}

// The western code page as the system's own conversion reads it: Latin-1 but for 80h to 9Fh, where
// the five bytes the code page leaves unassigned (81h, 8Dh, 8Fh, 90h, 9Dh) stand for the control
// characters of the same number. iconv refuses those five, which would empty the whole text.
constexpr char16_t westernHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isWestern(unsigned int codePage) { return codePage == 0 || codePage == 1252; }

std::wstring decodeWestern(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    wide.push_back(byte >= 0x80 && byte < 0xA0 ? static_cast<wchar_t>(westernHigh[byte - 0x80]) : static_cast<wchar_t>(byte));
  }
  return wide;
}

std::string encodeWestern(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    char byte = '?';
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
      byte = static_cast<char>(code);
    } else {
      for (std::size_t i = 0; i < 32; ++i)
        if (westernHigh[i] == code) byte = static_cast<char>(0x80 + i);
    }
    bytes.push_back(byte);
  }
  return bytes;
}

}  // namespace

std::optional<std::wstring> decodeCodePage(const std::string& text, unsigned int codePage) {
  if (isWestern(codePage)) return decodeWestern(text);
  std::string bytes;
  // The Japanese code page reads what it cannot map as its default character (a middle dot), as the
  // system does, rather than failing the whole text (a lead byte left at the end, a western letter).
  const wchar_t middleDot = L'\u30FB';
  const std::string substitute(reinterpret_cast<const char*>(&middleDot), sizeof middleDot);
  if (!convert("WCHAR_T", charsetOf(codePage).c_str(), text.data(), text.size(), bytes,
               codePage == 932 ? &substitute : nullptr))
    return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::optional<std::string> encodeCodePage(const std::wstring& text, unsigned int codePage) {
  if (isWestern(codePage)) return encodeWestern(text);
  std::string bytes;
  const std::string defaultCharacter = "?";
  if (!convert(charsetOf(codePage).c_str(), "WCHAR_T", reinterpret_cast<const char*>(text.data()),
               text.size() * sizeof(wchar_t), bytes, &defaultCharacter, sizeof(wchar_t)))
    return std::nullopt;
  return bytes;
}

std::string ansiFromUtf8(const std::string& utf8) {
  const wchar_t question = L'?';
  const std::string substitute(reinterpret_cast<const char*>(&question), sizeof question);
  std::string wideBytes;
  if (!convert("WCHAR_T", "UTF-8", utf8.data(), utf8.size(), wideBytes, &substitute)) return std::string();
  const std::wstring wide(reinterpret_cast<const wchar_t*>(wideBytes.data()), wideBytes.size() / sizeof(wchar_t));
  return encodeCodePage(wide, 0).value_or(std::string());
}

}  // namespace platform
