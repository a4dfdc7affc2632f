// Conversions between 8-bit code pages and wide text, by the code page numbers the system uses
// (0 for the system's own 8-bit code page, 932, 1252, 65001 ...).
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::wstring> decodeCodePage(const std::string& text, unsigned int codePage);
std::optional<std::string> encodeCodePage(const std::wstring& text, unsigned int codePage);

}  // namespace platform
