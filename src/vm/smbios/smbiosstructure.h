// The SMBIOS structure XML: one `structure` element per SMBIOS structure, with `property` children, all
// held by the top element named "SMBIOS". Reading one structure's string set, handing the structure to
// the decoder of its type, the header every decoder writes and the raw dump of types without a decoder.
//
// A structure as handed to a decoder: byte 0 type, byte 1 length of the formatted area, bytes 2-3 handle,
// the rest of the formatted area. Decoders read only inside the formatted area (smbiosFieldWithin): a
// field past it is absent and its property left out.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <utility>

#include "common/xmlobject.h"

// Entry 0 is always empty; entries 1 to n hold the structure's strings, trailing blanks removed.
using SmbiosStrings = std::array<std::string, 256>;
using SmbiosDecoder = void (*)(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                               XmlObject& smbios);

// The version of the table being decoded, set by the table source before the walk.
extern std::uint8_t smbiosMajorVersion;
extern std::uint8_t smbiosMinorVersion;
void setSmbiosVersion(std::uint8_t major, std::uint8_t minor);
// True when the table's version is major.minor or later.
bool smbiosVersionAtLeast(std::uint8_t major, std::uint8_t minor);

// Decodes the structure at `position` and returns where the next one starts. A structure whose length
// is below 4 or whose formatted area or string set runs past `tableEnd` ends the walk: the result is
// `tableEnd` (a cut string set still has its formatted area decoded).
const std::uint8_t* DecodeSmbiosStructure(const std::uint8_t* position, const std::uint8_t* tableEnd,
                                          XmlObject& smbios);
// The structure types a walk decodes; a structure of any other type is stepped over by the same rules.
using SmbiosTypeSet = std::bitset<256>;
const std::uint8_t* DecodeSmbiosStructure(const std::uint8_t* position, const std::uint8_t* tableEnd,
                                          XmlObject& smbios, const SmbiosTypeSet* types);

// Names the element "structure" and sets refnum, name, type, caption and handle.
void setStructureHeader(XmlObject& element, const std::uint8_t* structure, const std::string& caption,
                        const std::string& name, int type);
// The handle as four upper-case hex digits.
std::string formatStructureHandle(const std::uint8_t* structure);
std::string textOrNotAvailable(const std::string& text);
std::string formatUnsigned(unsigned long number);
bool startsWithAlphanumeric(const std::string& text);
void reverseBytes(std::uint8_t* bytes, std::size_t count);
// True when `width` bytes at `offset` lie inside the structure's formatted area.
inline bool smbiosFieldWithin(const std::uint8_t* structure, std::size_t offset, std::size_t width) {
  return offset + width <= structure[1];
}

// Set once the decoder of the current structure read a field not wholly inside its formatted area
// (cleared before each structure). Fields come in offset order and a short structure lacks its last
// ones, so from then on every property the structure's element is given is left out.
bool& smbiosFieldOutsideNoted();

// The element a decoder builds: its property builders leave the property out once a field outside the
// formatted area was read.
class SmbiosElement : public XmlObject {
 public:
#define OSTREL_SMBIOS_GUARDED(builder)                                       \
  template <typename... Arguments>                                           \
  void builder(Arguments&&... arguments) {                                   \
    if (!smbiosFieldOutsideNoted()) XmlObject::builder(std::forward<Arguments>(arguments)...); \
  }
  OSTREL_SMBIOS_GUARDED(addTextProperty)
  OSTREL_SMBIOS_GUARDED(addDecodedProperty)
  OSTREL_SMBIOS_GUARDED(addNumberProperty)
  OSTREL_SMBIOS_GUARDED(addHexWordProperty)
  OSTREL_SMBIOS_GUARDED(addHexDwordProperty)
  OSTREL_SMBIOS_GUARDED(addHexQwordProperty)
  OSTREL_SMBIOS_GUARDED(addStringTableProperty)
#undef OSTREL_SMBIOS_GUARDED
};
// Little-endian fields of the formatted area (the caller has checked smbiosFieldWithin).
inline std::uint16_t smbiosWord(const std::uint8_t* structure, std::size_t offset) {
  return static_cast<std::uint16_t>(structure[offset] | structure[offset + 1] << 8);
}
inline std::uint32_t smbiosDword(const std::uint8_t* structure, std::size_t offset) {
  return static_cast<std::uint32_t>(smbiosWord(structure, offset)) |
         static_cast<std::uint32_t>(smbiosWord(structure, offset + 2)) << 16;
}

void DumpUnknownStructure(const std::uint8_t* structure, const SmbiosStrings& strings, int stringCount,
                          XmlObject& smbios);

// The decoder of a type (DumpUnknownStructure for a type without one).
SmbiosDecoder smbiosDecoderFor(std::uint8_t type);

namespace vm::detail {
// Puts a decoder of a test's own in place for one type (null puts the table's back).
void overrideSmbiosDecoderForTests(std::uint8_t type, SmbiosDecoder decoder);
}  // namespace vm::detail
