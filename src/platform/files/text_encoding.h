// Conversions between 8-bit code pages and wide text, by the code page numbers the system uses
// (0 for the system's own 8-bit code page, 932, 1252, 65001 ...).
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::wstring> decodeCodePage(const std::string& text, unsigned int codePage);
// A character the code page lacks becomes "?", as the system's own conversion gives its default character.
std::optional<std::string> encodeCodePage(const std::wstring& text, unsigned int codePage);

// What an "A" function hands out for a text that the machine keeps in UTF-8 (device properties): the
// text in the system's 8-bit code page, each character that code page lacks, and each byte that is not
// UTF-8, as "?". Its readers bring it back to UTF-8 with the ANSI conversion, so it arrives once encoded.
std::string ansiFromUtf8(const std::string& utf8);

}  // namespace platform
