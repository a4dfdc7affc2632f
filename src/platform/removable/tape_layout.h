// The sequential-access commands a tape answers beside the primary ones (SSC-3), the fields of their
// CDBs, answers and sense, and the tape controls' codes that a description's control fault names.
#pragma once

#include <cstdint>

namespace platform::tapelayout {

namespace op {
inline constexpr std::uint8_t rewind = 0x01;
inline constexpr std::uint8_t readBlockLimits = 0x05;
inline constexpr std::uint8_t read6 = 0x08;
inline constexpr std::uint8_t write6 = 0x0A;
inline constexpr std::uint8_t writeFilemarks6 = 0x10;
inline constexpr std::uint8_t space6 = 0x11;
// The START STOP UNIT code: LOAD UNLOAD on a tape, by its own bits.
inline constexpr std::uint8_t loadUnload = 0x1B;
inline constexpr std::uint8_t readPosition = 0x34;
}  // namespace op

// READ(6) and WRITE(6) byte 1.
inline constexpr std::uint8_t cdbFixed = 0x01;
inline constexpr std::uint8_t cdbSili = 0x02;
// LOAD UNLOAD byte 4.
inline constexpr std::uint8_t cdbLoad = 0x01;
// SPACE codes (byte 1, low nibble).
inline constexpr std::uint8_t spaceBlocks = 0;
inline constexpr std::uint8_t spaceFilemarks = 1;
inline constexpr std::uint8_t spaceEndOfData = 3;

inline constexpr std::size_t readBlockLimitsSize = 6;
// READ POSITION's short form; byte 0 flags.
inline constexpr std::size_t readPositionShortSize = 20;
inline constexpr std::uint8_t positionBop = 0x80;
inline constexpr std::uint8_t positionEop = 0x40;

// Fixed-format sense byte 2 flags above the sense key.
inline constexpr std::uint8_t senseFilemark = 0x80;
inline constexpr std::uint8_t senseEom = 0x40;
inline constexpr std::uint8_t senseIli = 0x20;
inline constexpr std::uint8_t senseBlankCheck = 0x08;
inline constexpr std::uint8_t senseVolumeOverflow = 0x0D;

// The mode parameter header's device-specific byte on a tape: write protected, buffered mode 1.
inline constexpr std::uint8_t modeWriteProtect = 0x80;
inline constexpr std::uint8_t modeBuffered = 0x10;

// The tape controls as the operating system codes them (the driver's requests for GetTapeStatus,
// GetTapeParameters and SetTapePosition); a description's `<fault control=... error=...>` names them.
inline constexpr std::uint32_t controlGetStatus = 0x001F4024;
inline constexpr std::uint32_t controlGetDriveParameters = 0x001F4014;
inline constexpr std::uint32_t controlSetPosition = 0x001F4010;

}  // namespace platform::tapelayout
