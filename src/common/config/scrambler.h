// Scrambled data files: every byte of a text shifted by a cyclic key. Both XML models read and write them
// with the same key, which is a process-wide setting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

// The installation's key; the data files that ship with the system are made with it.
inline constexpr std::string_view defaultScrambleKey =
    "3;^BvBHNcSh4M@3vyKnSI3_bfk-V_hP-_#VNP=e4ukLDszLi7alOXp1-RcVNadU7csz";
static_assert(defaultScrambleKey.size() == 67, "the scramble key has 67 characters");

// The key in use (the default until changed). An empty key is refused with std::invalid_argument.
const std::string& getScrambleKey();
void setScrambleKey(const std::string& key);

// Byte i becomes (byte + key[i mod K]) mod 256, and back. The buffer forms cover every byte, zero bytes
// included.
void scrambleBuffer(char* data, std::size_t size);
void unscrambleBuffer(char* data, std::size_t size);
// The whole string, by its length.
void scrambleString(std::string& text);
// A NUL-terminated text in place, up to its first zero byte.
void unscrambleText(char* text);

// Reads one file and writes the other (which may be the same); std::runtime_error on failure.
void scrambleFile(const std::string& inputPath, const std::string& outputPath);
void unscrambleFile(const std::string& inputPath, const std::string& outputPath);

}  // namespace xml
