// Reading the small attribute files the kernel keeps under sysfs, for the host's read-only sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The first line of an attribute file (4096 bytes at most), without its newline; false (errno kept)
// when it does not read.
bool readAttributeLine(const std::string& path, std::string& value);

// A 16-bit hexadecimal attribute text ("0x1b7f", "1b7f"); false for anything else.
bool parseHexWord(const std::string& text, std::uint16_t& value);

// The names in a sysfs directory, hidden ones (".", "..") left out, in the order the system returns
// them; none when it does not read.
std::vector<std::string> attributeDirectoryNames(const std::string& directory);

}  // namespace platform
