#include "tc/framework/xmc/xmctest.h"

#include <cctype>
#include <cstring>
#include <new>

#include "common/streams/ptstream.h"
#include "tc/framework/component/device.h"
#include "tc/framework/utilities/hexdigits.h"
#include "tc/framework/xmc/xmcclass.h"

ZUN_REGISTER_PERSISTENT(XMCTest);

namespace {

bool isSpace(int c) { return c >= 0 && c <= 255 && std::isspace(c) != 0; }

}  // namespace

void XMCTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(pushedBackChar);
    out.writeInt32(hasPushedBackChar);
    return;
  }
  iptstream& in = stream.input();
  pushedBackChar = in.readInt32();
  hasPushedBackChar = in.readInt32();
}

void XMCTest::Assign(const Persistent& other) { assignSameClass(this, other); }

Persistent* XMCTest::Clone() const { return new (std::nothrow) XMCTest(*this); }

bool XMCTest::DoRun(XmlObject&) { return true; }

int XMCTest::GetChar(std::FILE* in) {
  if (hasPushedBackChar == 1) {
    hasPushedBackChar = 0;
    return pushedBackChar;
  }
  hasPushedBackChar = 0;
  const int c = in ? std::fgetc(in) : EOF;
  if (c == EOF) return -1;
  return static_cast<signed char>(static_cast<unsigned char>(c));
}

int XMCTest::UngetChar(int c) {
  pushedBackChar = c;
  hasPushedBackChar = 1;
  return 0;
}

int XMCTest::PutChar(int c, std::FILE* out) {
  const char text[2] = {static_cast<char>(c), '\0'};
  if (out && text[0] != '\0') std::fputs(text, out);
  return 0;
}

int XMCTest::GetCharSkipComment(std::FILE* in) {
  int c = GetChar(in);
  if (c != '!') return c;
  do c = GetChar(in);
  while (c != 10 && c != -1);
  return c;
}

int XMCTest::GetCharEcho(std::FILE* in, std::FILE* out) {
  // A pushed-back character was copied when it was first read.
  const bool fromFile = hasPushedBackChar != 1;
  int c = GetChar(in);
  if (fromFile && c != -1 && c != 255) PutChar(c, out);
  if (c != '!') return c;
  do {
    c = GetChar(in);
    if (c != -1 && c != 255) PutChar(c, out);
  } while (c != 10 && c != -1);
  return c;
}

bool XMCTest::IsTokenDelimiter(int c) { return isSpace(c) || (c > 0 && std::strchr("();{}", c) != nullptr); }

bool XMCTest::IsWordDelimiter(int c) { return c > 0 && std::strchr("().;{}", c) != nullptr; }

bool XMCTest::IsBracketEnd(int c) { return c > 0 && std::strchr(".;]", c) != nullptr; }

template <class Next, class Ends>
int XMCTest::readRun(int c, char* buffer, int limit, Next next, Ends ends) {
  int n = 0;
  while (c != -1 && !ends(c) && n < limit) {
    buffer[n++] = static_cast<char>(c);
    c = next();
  }
  buffer[n] = '\0';
  return c;
}

bool XMCTest::GetToken(std::FILE* in, char* buffer) {
  int c;
  do c = GetCharSkipComment(in);
  while (isSpace(c));
  buffer[0] = '\0';
  if (c == -1) return false;
  if (IsTokenDelimiter(c)) {
    buffer[0] = static_cast<char>(c);
    buffer[1] = '\0';
    return true;
  }
  c = readRun(c, buffer, 30, [&] { return GetCharSkipComment(in); }, IsTokenDelimiter);
  if (c != -1) UngetChar(c);
  return true;
}

bool XMCTest::GetTokenEcho(std::FILE* in, std::FILE* out, char* buffer) {
  int c;
  do c = GetCharEcho(in, out);
  while (isSpace(c));
  buffer[0] = '\0';
  if (c == -1) return false;
  auto next = [&] { return GetCharEcho(in, out); };
  if (c == '[') {
    c = readRun(c, buffer, 30, next, IsBracketEnd);
    if (c != -1 && c != ']' && c != 13 && c != ' ') UngetChar(c);
    return true;
  }
  if (IsTokenDelimiter(c)) {
    buffer[0] = static_cast<char>(c);
    buffer[1] = '\0';
    return true;
  }
  c = readRun(c, buffer, 30, next, IsTokenDelimiter);
  if (c != -1 && c != 13 && c != ' ') UngetChar(c);
  return true;
}

bool XMCTest::GetWord(std::FILE* in, char* buffer) {
  int c;
  do c = GetCharSkipComment(in);
  while (isSpace(c));
  buffer[0] = '\0';
  if (c == -1) return false;
  if (IsWordDelimiter(c)) {
    buffer[0] = static_cast<char>(c);
    buffer[1] = '\0';
    return true;
  }
  c = readRun(c, buffer, 50, [&] { return GetCharSkipComment(in); }, IsWordDelimiter);
  if (c != -1) UngetChar(c);
  return true;
}

char* XMCTest::toUpperInPlace(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

std::uint16_t XMCTest::ParseHex16(const char* text) { return parseHexDigits4(text); }

std::uint8_t XMCTest::ParseHex8(const char* text) { return parseHexDigits2(text); }

int XMCTest::CompareNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == '\0' || b[i] == '\0')
      return static_cast<int>(std::strlen(a)) - static_cast<int>(std::strlen(b));
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x - y;
  }
  return 0;
}

bool XMCTest::IsImageHeaderInvalid(std::uint16_t minimumSize) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (xmc == nullptr) return true;
  const std::uint8_t kind = xmc->ReadRegister(0);
  const std::uint8_t high = xmc->ReadRegister(1);
  const std::uint8_t low = xmc->ReadRegister(2);
  return !(kind == 0x0A && (high << 8 | low) >= minimumSize);
}

int XMCTest::FindImageRecord(const std::uint8_t* image, std::uint8_t tag, std::uint8_t& offset,
                             std::uint16_t& length) {
  constexpr std::size_t size = 256;
  std::size_t position = 0;
  while (position < size) {
    const std::uint8_t first = image[position];
    if (first & 0x80) {
      // A long record's length lies in the image or the walk is over.
      if (position + 2 >= size) return 1;
      const auto dataLength = static_cast<std::uint16_t>(image[position + 1] | image[position + 2] << 8);
      if (first == tag) {
        if (position + 3 > 254) return 1;
        offset = static_cast<std::uint8_t>(position + 3);
        length = dataLength;
        return 0;
      }
      position += 3u + dataLength;
      continue;
    }
    const auto dataLength = static_cast<std::uint16_t>(first & 0x03);
    if ((first & 0x78) == 0x78) {
      if (first != tag || position > 254) return 1;
      offset = static_cast<std::uint8_t>(position);
      return 0;
    }
    std::uint8_t recordTag;
    std::size_t data;
    if ((first & 0x68) == 0x68) {
      if (position + 1 >= size) return 1;
      recordTag = image[position + 1] & 0x3F;
      data = position + 2;
    } else {
      recordTag = first & 0x78;
      data = position + 1;
    }
    if (recordTag == tag) {
      if (data > 254) return 1;
      offset = static_cast<std::uint8_t>(data);
      length = dataLength;
      return 0;
    }
    position = data + dataLength;
  }
  return 1;
}
