// What the identity tests share: the lower half of the management processor's identity EEPROM (engine 2,
// A0h) with the unit's serial number, the administrator password and the checksum over both; the
// default administrator password setting; masking of secrets; the locked byte-by-byte access on the
// diagnosis channel; the files the tests read and write.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "vm/mp/tamselcontroller.h"

class Test;
class XmlObject;

namespace identity {

inline constexpr std::uint8_t eepromBus = 2;
inline constexpr std::uint8_t eepromAddress = 0xA0;
inline constexpr std::size_t serialOffset = 4;
inline constexpr std::size_t serialSize = 24;
inline constexpr std::size_t passwordOffset = 64;
inline constexpr std::size_t passwordSize = 24;
inline constexpr std::size_t checksumOffset = 120;
inline constexpr std::size_t checksummed = 120;
using Image = std::array<std::uint8_t, 128>;

// The 32-bit sum of the sixty little-endian words of bytes 0-119; the checksum is its low 16 bits.
std::uint32_t checksumSum(const Image& image);
std::uint16_t storedChecksum(const Image& image);
// Stores the low 16 bits of the sum at 120 (low byte) and 121; returns the sum.
std::uint32_t storeChecksum(Image& image);
// The text of a field up to its first zero byte.
std::string fieldText(const Image& image, std::size_t offset, std::size_t size);

// The processor's factory administrator password: one setting of the system.
const std::string& defaultAdministratorPassword();
void setDefaultAdministratorPassword(const std::string& text);
// The text in capitals (XMCTest::toUpperInPlace).
std::string capitals(std::string text);
// A secret as it may be shown: one asterisk per character.
std::string masked(const std::string& secret);

// The lower half through the test's device (its XMCclass face); ZunError `caption` without one.
Image readLowerHalf(Test& test, const char* caption);

// The identity EEPROM byte by byte on a diagnosis channel of its own, under the processor's channel
// lock for the whole session.
class EepromSession {
 public:
  EepromSession();
  ~EepromSession();
  EepromSession(const EepromSession&) = delete;
  EepromSession& operator=(const EepromSession&) = delete;

  std::uint8_t read(std::uint8_t offset);
  Image readHalf();
  // Writes the bytes at `offsets` in order. When a write fails, the bytes written so far get their
  // `original` values back (as far as the EEPROM still takes them) and the error goes on, so an
  // interrupted write does not leave a checksum that no longer matches.
  void write(const Image& image, const Image& original, const std::vector<std::uint8_t>& offsets);

 private:
  WindowsNamedSemaphore lock;
  TamselController controller;
  bool open = false;
};

// The leading decimal number of a text as an unsigned byte (its low 8 bits); 0 unless the first
// character is a digit.
std::uint8_t leadingByte(const std::string& text);
// The operator's file is named from outside: read under that rule, so that a link at its name or a path out
// of the allowed places does not give another file's text. False when there is none; a refused one throws
// "File Open Failed" naming it and why; an empty file is a text of no bytes.
bool readOperatorFile(const std::string& path, std::string& content);
// The file read for its first word or its first line; false when it is not there. Read as every file named
// from outside (in the agent or write directory, /mnt or /media, no link followed): one that is there but
// unusable throws "File Open Failed" naming it and why; an empty one gives an empty word or line.
bool readFirstWord(const std::string& path, std::string& word);
bool readFirstLine(const std::string& path, std::string& line);
// "File Open Failed" naming the file a test could not read and what would give it one: `remedy`, the
// parameter or step that does (a relative name is read from the current directory).
ZunError fileOpenFailed(const std::string& path, const std::string& remedy);
// The installation's write directory as it stands now (the framework's GetWriteDirectory is taken once
// per process).
std::string writeDirectory();
// "sn.txt" behind the path parameter's text; with no path, the one the board's serial-number test wrote
// into the write directory, which stands in for the current directory, else "sn.txt" there.
std::string snFileName(const std::string& path);

}  // namespace identity
