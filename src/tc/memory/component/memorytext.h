// The memory component's size texts and hex dumps, shared by its inventory and its memory tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

// Status of ParseScaledNumber for a text with no number to read.
inline constexpr int scaledNumberEmpty = 95;

// Reads a size text into an 8-, 16- or 32-bit result (width 0, 1 or 2): a last letter K, M or G
// (any case, texts of two characters or more) scales the decimal number by 1024, 1048576 or 40000000h
// (not for width 0); a last H reads the digits before it as upper-case hexadecimal. Returns 0, or
// scaledNumberEmpty when there is nothing to read or the text has 32 characters or more (out then
// unchanged).
int ParseScaledNumber(const std::string& text, int width, void* out);
// The 32-bit value of a text at width 2 (0 when it is empty).
std::uint32_t ParseScaledNumber32(const std::string& text);

// A kilobyte count written compactly: whole gigabytes as "<n>G", else whole megabytes "<n>M", else
// "<n>K"; 0 is "0".
std::string FormatScaledKilobytes(std::uint32_t kilobytes);

// Makes the element a "structure" (techDetail "1") holding one hex-dump property per 16 bytes.
void AppendHexDumpProperties(XmlObject& element, const std::uint8_t* data, std::size_t length);
// One hex-dump property of `count` (1 to 16) bytes starting at offset `start`.
void AppendHexDumpProperty(XmlObject& element, const std::uint8_t* data, std::uint16_t start, std::size_t count);
// Letters, digits, '-' and the blank as they are; every other byte '.'.
char ToPrintableChar(char c);
