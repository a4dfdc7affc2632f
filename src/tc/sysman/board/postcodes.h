// The firmware's POST error codes: a raw code (the byte the firmware stores) decodes to the number and
// text shown to the user, and a shown number falls in a category.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t unknownPostCode = 0xFFFF;

struct DecodedPostError {
  std::uint32_t displayCode;
  std::string text;  // translated
};

// A raw code without an entry gives 0xFFFF and "Unknown post error - %02xh".
DecodedPostError DecodePostError(std::uint32_t rawCode);
// The category caption of a shown number; "POST problem reported" outside the known ranges.
std::string TranslatePostError(std::uint32_t displayCode);
// The caption of a 2xx number that has its own category, or "".
std::string GetSpecificPostError(std::uint32_t displayCode);
