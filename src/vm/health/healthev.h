// Firmware environment variables (names of up to 15 characters, raw byte values) read and written
// through the health driver, read through the management controller, and the diagnostics kernel
// driver's PAE query.
#pragma once

#include <cstdint>

// On entry `length` is the destination's size; on return the variable's full length.
bool getEvThroughHealthDriver(const char* name, std::uint8_t* destination, std::uint32_t* length);
bool ReadEvThroughIpmi(const char* name, std::uint8_t* destination, std::uint32_t& length);
// Writes and reads the value back through the management controller; true when every byte written
// reads back. `length` becomes 0 when the read-back fails.
bool setEvThroughHealthDriver(const char* name, const std::uint8_t* value, std::uint32_t& length);
// 0 on success, else the kernel driver call's error.
std::uint32_t GetPaeEnabled(void* buffer);
