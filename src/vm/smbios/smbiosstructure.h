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

#include "common/xml/xmlobject.h"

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

// While the document is written as text: where each structure's text goes, and the element the
// decoders are handed as the document's top (its own children, such as error elements, go to the text
// ahead of the next structure).
struct SmbiosTextSink {
  std::string* text = nullptr;
  XmlObject* top = nullptr;
  // The top's level in the text: a document written inside another one is indented that much deeper.
  int level = 0;
};
SmbiosTextSink*& smbiosTextSink();
// Writes the children the element was given so far to the sink's text and drops them (nothing without
// a sink).
void writeChildrenToSmbiosTextSink(XmlObject& element);

// The element a decoder builds: its property builders leave the property out once a field outside the
// formatted area was read. While a text sink is set, the element keeps only its own name and
// attributes and writes its properties straight to text, as the element's writer would write them.
class SmbiosElement : public XmlObject {
 public:
  // `depth`: the element's level in the document (1 for a structure under the top).
  explicit SmbiosElement(int depth = 1)
      : depth_(depth + (smbiosTextSink() ? smbiosTextSink()->level : 0)), written_(smbiosTextSink() != nullptr) {}
  SmbiosElement(int depth, bool writesText) : depth_(depth), written_(writesText) {}
  SmbiosElement(SmbiosElement&&) noexcept = default;
  SmbiosElement& operator=(SmbiosElement&&) noexcept = default;
  ~SmbiosElement() override;
  // A child element of this one, written the same way.
  SmbiosElement nested() const { return SmbiosElement(depth_ + 1, written_); }
  bool writesText() const { return written_; }
  // The element's text at its depth (written mode).
  void appendTextTo(std::string& out);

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

 protected:
  void placeProperty(const std::string& propertyName, const std::string& caption, const std::string& description,
                     const std::string& value, const std::string& raw) override;

 private:
  friend void addSmbiosElement(SmbiosElement& parent, SmbiosElement&& element);
  int depth_;
  bool written_;
  // The properties and child elements as text (written mode).
  std::string body_;
};
// Adds a decoded element to the document (or to another element): as a child, or as text to the sink.
void addSmbiosElement(XmlObject& smbios, SmbiosElement&& element);
void addSmbiosElement(SmbiosElement& parent, SmbiosElement&& element);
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
