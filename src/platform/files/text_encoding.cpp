#include "platform/files/text_encoding.h"

#include <iconv.h>

#include <cerrno>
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

bool convert(const char* to, const char* from, const char* input, std::size_t inputSize, std::string& output) {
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
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  return ok;
}

}  // namespace

std::optional<std::wstring> decodeCodePage(const std::string& text, unsigned int codePage) {
  std::string bytes;
  if (!convert("WCHAR_T", charsetOf(codePage).c_str(), text.data(), text.size(), bytes)) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::optional<std::string> encodeCodePage(const std::wstring& text, unsigned int codePage) {
  std::string bytes;
  if (!convert(charsetOf(codePage).c_str(), "WCHAR_T", reinterpret_cast<const char*>(text.data()),
               text.size() * sizeof(wchar_t), bytes))
    return std::nullopt;
  return bytes;
}

}  // namespace platform
