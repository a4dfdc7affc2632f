// The enclosure services an array controller tunnels to the devices behind it (enclosures, expanders,
// backplanes), and the SES-3 pages those devices keep; shared by the storage component's enclosure
// interface and the simulated enclosures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ses {

// The tunnel's 16-byte CDB: 26h (in) or 27h (out), handle at bytes 2-3 and parameter A at 4-5 (low byte
// first), 42h at byte 6, 80h at byte 8, the code at byte 9, parameter B at 10-11.
inline constexpr std::size_t cdbSize = 16;
inline constexpr std::size_t handle = 2;
inline constexpr std::size_t parameterA = 4;
inline constexpr std::size_t marker = 6;
inline constexpr std::uint8_t markerValue = 0x42;
inline constexpr std::size_t subcode = 8;
inline constexpr std::uint8_t subcodeValue = 0x80;
inline constexpr std::size_t code = 9;
inline constexpr std::size_t parameterB = 10;

inline constexpr std::uint16_t noHandle = 0xFFFF;

// Codes.
inline constexpr std::uint8_t nextHandle = 0x00;
inline constexpr std::uint8_t inquiry = 0x01;
inline constexpr std::uint8_t worldWideName = 0x02;
inline constexpr std::uint8_t buffer = 0x10;
inline constexpr std::uint8_t elementCount = 0x11;
inline constexpr std::uint8_t elementStatus = 0x12;
inline constexpr std::uint8_t elementControl = 0x13;
inline constexpr std::uint8_t driveMap = 0x14;
inline constexpr std::uint8_t expanders = 0x15;

// Device kinds.
inline constexpr std::uint16_t kindExpander = 0x0005;
inline constexpr std::uint16_t kindEnclosure = 0x0006;
inline constexpr std::uint16_t kindExpanderBoard = 0x1006;
inline constexpr std::uint16_t kindBackplane = 0x2006;

// The diagnostic inquiry buffer and its descriptors: the list's end (big-endian) at bytes 2-3, the
// descriptors from byte 4; type, then the length of what follows.
inline constexpr std::uint16_t diagInquiryBuffer = 0xD0;
inline constexpr std::size_t diagListEnd = 2;
inline constexpr std::size_t diagFirstDescriptor = 4;
inline constexpr std::uint8_t firmwareDescriptor = 0x10;
inline constexpr std::uint8_t asicDescriptor = 0x11;

// SES-3 element types.
inline constexpr std::uint8_t typeDeviceSlot = 0x01;
inline constexpr std::uint8_t typePowerSupply = 0x02;
inline constexpr std::uint8_t typeCooling = 0x03;
inline constexpr std::uint8_t typeTemperature = 0x04;
inline constexpr std::uint8_t typeArrayDeviceSlot = 0x17;
inline constexpr std::size_t elementSize = 4;

// SES-3 pages: code, byte 1, length (big-endian, bytes 2-3), generation code (4-7).
inline constexpr std::uint8_t configurationPage = 0x01;
inline constexpr std::uint8_t statusPage = 0x02;
inline constexpr std::uint8_t elementDescriptorPage = 0x07;
inline constexpr std::size_t pageHeader = 8;
// Configuration page: the enclosure descriptors from byte 8 (byte 2 of each: its type descriptor
// headers; byte 3: its length past byte 3), then 4-byte type descriptor headers (type, possible
// elements, subenclosure, text length), then the texts.
inline constexpr std::size_t enclosureTypeCount = 2;
inline constexpr std::size_t enclosureLength = 3;
inline constexpr std::size_t typeHeaderSize = 4;

// Control elements (byte 0: SELECT, PRDFAIL, DISABLE, RST SWAP) and the status bits they set.
inline constexpr std::uint8_t select = 0x80;
inline constexpr std::uint8_t prdfail = 0x40;
inline constexpr std::uint8_t disable = 0x20;
inline constexpr std::uint8_t resetSwap = 0x10;
inline constexpr std::uint8_t statusCodeMask = 0x0F;
// Byte 3 of a cooling or power-supply element: RQST ON, cleared asks the element off.
inline constexpr std::uint8_t requestOn = 0x20;

}  // namespace ses
