// The base of the entry-level controller's tests: they reach the controller through the operations of
// their TevronBaseDevice and read the firmware texts of their expectations with the fixed-width parsers.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class TevronBaseTest : public Test {
 public:
  TevronBaseTest() = default;
  TevronBaseTest(const std::string& name, Device* device) : Test(name, device) {}
  TevronBaseTest(const TevronBaseTest& other) = default;

  // Test's members only.
  std::int32_t GetStreamVersion() const override { return 0; }

  // Four characters, either case; two characters, capitals only (tc/framework/utilities/hexdigits.h).
  static std::uint16_t ParseHex4(const char* text);
  static std::uint8_t ParseHex2(const char* text);
  // The firmware test's name for the four-character reader.
  static std::uint16_t ParseHexWord(const char* text) { return ParseHex4(text); }
};
