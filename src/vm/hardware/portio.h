// I/O ports and physical memory through the diagnostics driver; ports fall back to the health driver
// when the diagnostics driver is not available. The real-time clock's ports 0x70 and 0x71 are refused on
// the driver path with a ZunError.
#pragma once

#include <cstdint>

std::uint32_t IoportIn(std::uint32_t port, std::uint32_t size);
void IoportOut(std::uint32_t port, std::uint32_t size, std::uint32_t value);
std::uint8_t IoportInByte(std::uint32_t port);
std::uint16_t IoportInWord(std::uint32_t port);
std::uint32_t IoportInDword(std::uint32_t port);
void IoportOutByte(std::uint32_t port, std::uint8_t value);
void IoportOutWord(std::uint32_t port, std::uint16_t value);
void IoportOutDword(std::uint32_t port, std::uint32_t value);

// Length 1 to 4. Without the driver the destination is zeroed and true returned; a failed request
// throws a ZunError.
bool dvmGetPhysicalByte(std::uint64_t address, void* destination, std::uint32_t length);
bool dvmSetPhysicalByte(std::uint64_t address, const void* source, std::uint32_t length);
std::uint8_t GetPhysicalByte(std::uint64_t address);
std::uint16_t GetPhysicalWord(std::uint64_t address);
std::uint32_t GetPhysicalDword(std::uint64_t address);
bool SetPhysicalByte(std::uint64_t address, std::uint8_t value);
bool SetPhysicalWord(std::uint64_t address, std::uint16_t value);
bool SetPhysicalDword(std::uint64_t address, std::uint32_t value);
// One byte at base + offset (a 32-bit sum); failures only reach the debug output.
std::uint8_t PhysicalInByte(std::uint32_t base, std::uint32_t offset);
void PhysicalOutByte(std::uint32_t base, std::uint32_t offset, std::uint8_t value);
