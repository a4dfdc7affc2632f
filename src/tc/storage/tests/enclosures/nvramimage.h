// Checks of an NVRAM image of tagged records read from a controller, an enclosure or a module: blank,
// the upper half's checksum, the assembly code and the auto-rev level, each failing with its own error,
// and the hexadecimal dump kept in the write directory's "sesnvram.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nvramimage {

// Each byte in `format` ("%02X" or "%02X "), one after another.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count, const char* format);
void requireNotBlank(const std::uint8_t* image, std::size_t size);
// The bytes from `first` to the end add up to 00h.
void requireChecksum(const std::uint8_t* image, std::size_t first, std::size_t size);
// The large record 13, subrecord 61: its data bytes 1 to 4.
void requireAssemblyCode(const std::uint8_t* image, std::size_t size, const std::string& expected);
// The small record 14: its data bytes 0 to 2 in hex.
void requireAutoRev(const std::uint8_t* image, std::size_t size, const std::string& expected);
// The dump ("%02X " each) appended to "sesnvram.txt" with three line ends; the dump is returned.
std::string appendDump(const std::uint8_t* image, std::size_t size);

}  // namespace nvramimage
