// Text helpers shared by the whole system: comparison, XML character classes, trimming and splitting,
// number formatting and the strict number parsers.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

extern "C" {
// Memory that crosses module boundaries is taken and given back through these.
void* ZunAlloc(std::size_t size);
void ZunFree(void* pointer);
}

// Code pages the conversions know.
inline constexpr unsigned int codePageAnsi = 0;  // the system's 8-bit code page
inline constexpr unsigned int codePageJapanese = 932;
inline constexpr unsigned int codePageUtf8 = 65001;

std::wstring multiByteToWide(const std::string& text, unsigned int codePage);
std::string wideToMultiByte(const std::wstring& text, unsigned int codePage);

int compareNoCase(const char* a, const char* b, std::size_t count);
int compareStringsNoCase(const std::string& a, const std::string& b, std::size_t count);
const char* findNoCase(const char* haystack, const char* needle);
int naturalCompare(const std::string& a, const std::string& b);

// How much of the text a cut after at most `limit` bytes keeps: a UTF-8 character the cut would split
// goes whole, since its lead byte alone would show as another character. Text that is not UTF-8 there is
// cut where the limit says.
std::size_t wholeCharacterCut(const std::string& text, std::size_t limit);

bool isValidXmlChar(unsigned char c);
bool isXmlWhitespace(unsigned char c);
bool isXmlSpace(unsigned char c);
// The text up to its first NUL, each byte XML cannot carry as "?" (null: empty).
std::string xmlSafeText(const char* text);

std::string trimString(const std::string& text, std::size_t count = 0);
std::string concatString(const char* prefix, const std::string& text);
void splitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiters);
void splitString(const std::string& text, std::list<std::string>& list, const std::string& delimiters);

std::string formatInt(std::int32_t value, int base);
std::int32_t parselong(const std::string& text, int base);
std::uint32_t parseulong(const std::string& text, int base);
double parsedouble(const std::string& text);
std::uint64_t parseHexString(const std::string& text);
std::uint32_t powerOf16(unsigned int n);
