// What a run changed on a device, as it found it, waits in the write directory while it is changed: a host
// killed meanwhile leaves the change, and the next run puts back what was kept rather than take the change
// for the device's own. It need only outlive the host, not the machine, so it is not synced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "<prefix><device><suffix>" in the write directory, of the device's name its letters and digits only (a
// name from a restored state names no file outside it); empty for a name with neither.
std::string keptStateFile(const std::string& prefix, const std::string& device, const std::string& suffix = "");

// The kept text; false with no file (or an empty name).
bool readKeptState(const std::string& file, std::string& text);

// Keeps `text` (0600, no link followed, not synced); false when it could not be kept or the name is empty.
bool keepState(const std::string& file, const std::string& text);

// Bytes as kept: two hexadecimal digits each, lower case, nothing between.
std::string keptBytesText(const std::vector<std::uint8_t>& bytes);
// The bytes of such a text, either case; false (and `bytes` unchanged) for anything else.
bool parseKeptBytes(std::string_view text, std::vector<std::uint8_t>& bytes);
// The `count` numbers of a kept line: decimal digits each (at most 10), one space between, and the line
// end; false (and `values` unchanged) for anything else, a line cut short among them.
bool parseKeptNumbers(std::string_view text, std::size_t count, std::vector<std::uint32_t>& values);
// Keeps the bytes as one line of that text.
bool keepBytes(const std::string& file, const std::vector<std::uint8_t>& bytes);
// The `count` bytes of such a line; false (and `bytes` unchanged) for no file or anything else.
bool takeKeptBytes(const std::string& file, std::size_t count, std::vector<std::uint8_t>& bytes);
