// The base of the tests that reach a device through the management processor (the XMCclass face of
// their device), with the utilities those tests share: a tokenizer for line-oriented script and settings
// files ("[section]" names, key=value lines, "!" comments), fixed-width hexadecimal texts, a bounded
// case-insensitive comparison and the tagged 256-byte device image. The tokenizer's one pushed-back
// character is the test's own state and is kept with it in the state file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tc/framework/run/test.h"

class XMCTest : public Test {
 public:
  XMCTest() = default;
  XMCTest(const std::string& name, Device* device) : Test(name, device) {}
  XMCTest(const XMCTest& other) = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // The Test members, then the pushed-back character and its flag.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "XMCTest"; }
  Persistent* Clone() const override;
  // A test no class refines passes without touching the hardware.
  bool DoRun(XmlObject& command) override;

  // Characters: a byte is widened as a signed 8-bit value; -1 is the end of the file (a byte FFh too).
  int GetChar(std::FILE* in);
  int UngetChar(int c);
  static int PutChar(int c, std::FILE* out);
  // "!" starts a comment to the end of the line: the line feed (or -1) that ends it is returned.
  int GetCharSkipComment(std::FILE* in);
  // The same; every character read from the file, the comment included, is copied to `out`.
  int GetCharEcho(std::FILE* in, std::FILE* out);
  static bool IsTokenDelimiter(int c);
  static bool IsWordDelimiter(int c);
  static bool IsBracketEnd(int c);

  // Tokens into the caller's buffer (GetToken and GetTokenEcho: 31 bytes, GetWord: 51); false at the end
  // of the file with an empty buffer.
  bool GetToken(std::FILE* in, char* buffer);
  bool GetTokenEcho(std::FILE* in, std::FILE* out, char* buffer);
  bool GetWord(std::FILE* in, char* buffer);

  // Upper-cases the text where it lies; null stays null.
  static char* toUpperInPlace(char* text);
  // Four characters, either case; two characters, capitals only (see tc/framework/utilities/hexdigits.h).
  static std::uint16_t ParseHex16(const char* text);
  static std::uint8_t ParseHex8(const char* text);
  static int ParseHexWord(const char* text) { return ParseHex16(text); }
  // At most n characters after tolower: the first difference, or the length difference where one text
  // ends first, or 0.
  static int CompareNoCase(const char* a, const char* b, std::size_t n);

  // True unless the device's byte 0 is 0Ah and bytes 1-2 (big-endian) are at least `minimumSize`; a
  // device without the processor's register face has no image.
  bool IsImageHeaderInvalid(std::uint16_t minimumSize);
  // The record of `tag` in a 256-byte image: 0 with the data's offset and length, 1 when it is not there
  // (a foreign end record, the image's end, or data past offset 254).
  static int FindImageRecord(const std::uint8_t* image, std::uint8_t tag, std::uint8_t& offset,
                             std::uint16_t& length);

  std::int32_t GetPushedBackChar() const { return pushedBackChar; }
  std::int32_t HasPushedBackChar() const { return hasPushedBackChar; }

 protected:
  // The run of a token up to `limit` characters from its first character `c`; the character that ended
  // it is returned (not stored).
  template <class Next, class Ends>
  int readRun(int c, char* buffer, int limit, Next next, Ends ends);

  std::int32_t pushedBackChar = 0;
  std::int32_t hasPushedBackChar = 0;
};
