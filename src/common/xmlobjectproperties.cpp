// The property forms of the SMBIOS structure XML.
#include <cinttypes>
#include <sstream>
#include <type_traits>

#include "common/fileutils.h"
#include "common/stringutils.h"
#include "common/translator.h"
#include "common/xmlobject.h"

namespace {

// Empty text counts as blank too, because the search then finds nothing.
bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// What setAttribute keeps of a value.
std::string xmlSafeValue(const std::string& value) { return xmlSafeText(value.c_str()); }

// Blank text becomes the translated "Not available", so a value or raw attribute is not left empty
// for want of data. Both results pass through the same cleaning.
std::string safeOrNotAvailable(const std::string& text) {
  return isBlank(text) ? xmlSafeValue(getLocalizedString("Not available")) : xmlSafeValue(text);
}

}  // namespace

// With four strings the third is the value; with five it is the description. The empty description
// passed on here leaves that attribute out.
void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& value, const std::string& raw) {
  addTextProperty(propertyName, caption, "", value, raw);
}

void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& description, const std::string& value, const std::string& raw) {
  // A new node's attributes, each name once: placed as they are, with no search for one to replace.
  AttributeList list;
  // Name, caption, value and raw make four; a description makes five.
  list.reserve(description.empty() ? 4 : 5);
  list.emplace_back("name", xmlSafeValue(propertyName));
  list.emplace_back("caption", xmlSafeValue(caption));
  list.emplace_back("value", safeOrNotAvailable(value));
  if (!description.empty()) list.emplace_back("description", xmlSafeValue(description));
  list.emplace_back("raw", safeOrNotAvailable(raw));
  // The node is created in its final place among the children and then filled. adopt comes last,
  // when name and attributes are already set.
  XmlObject& property = children.emplace_back();
  property.name = "property";
  property.attributes = std::move(list);
  adopt(property);
}

// The raw attribute carries the code in decimal: code 0x1A gives raw "26".
void XmlObject::addDecodedProperty(const std::string& propertyName, const std::string& caption,
                                   const std::string& value, std::uint32_t code) {
  addTextProperty(propertyName, caption, value, std::to_string(code));
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint8_t number,
                                  const std::string& raw) {
  // The cast selects the 32-bit overload. Without it the call would choose this same function
  // again and recurse without end.
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint16_t number,
                                  const std::string& raw) {
  // Widened for the same reason as the 8-bit form; the decimal text is unchanged by it.
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint32_t number,
                                  const std::string& raw) {
  addTextProperty(propertyName, caption, std::to_string(number), raw);
}

void XmlObject::addHexWordProperty(const std::string& propertyName, const std::string& caption,
                                   std::uint16_t number) {
  // At least four upper-case digits with leading zeros: 26 becomes "001Ah".
  addTextProperty(propertyName, caption, formatString("%04Xh", static_cast<unsigned>(number)));
}

void XmlObject::addHexDwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint32_t number) {
  // Padded to eight digits, so 31 becomes "0000001Fh". The macro supplies the right length
  // modifier for the fixed-width type.
  addTextProperty(propertyName, caption, formatString("%08" PRIX32 "h", number));
}

void XmlObject::addHexQwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint64_t number) {
  addTextProperty(propertyName, caption, formatString("%016" PRIX64 "h", number));
}

void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const std::string* strings, int count, int index) {
  // Entries of this table are used as they stand, without translation. An index outside 0 to count
  // - 1 gives "Undetermined", while raw still shows it: index 7 of 5 entries has raw "7".
  const std::string value = index >= 0 && index < count ? strings[index] : getLocalizedString("Undetermined");
  addTextProperty(propertyName, caption, value, std::to_string(index));
}

void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const char* const* strings, int count, int index) {
  std::string value = getLocalizedString("Undetermined");
  // Entries here are translated, except an empty one, which stays empty and so ends up as "Not
  // available" in addTextProperty. The first character is read, so entries below count must not be
  // null.
  if (index >= 0 && index < count) value = *strings[index] ? getLocalizedString(strings[index]) : "";
  addTextProperty(propertyName, caption, value, std::to_string(index));
}

// The handle is a little-endian word at offsets 2 and 3, so the high byte is printed first: bytes
// 1A 00 give "001Ah". The structure must have at least four readable bytes.
void XmlObject::setStructureHandle(const std::uint8_t* structure) {
  setStringAttribute("handle", formatString("%02X%02Xh", structure[3], structure[2]));
}

namespace {
template <class Number>
std::string numberInBase(Number value, unsigned base) {
  // Bases other than 8 and 16 fall back to decimal, where a negative number keeps its sign.
  if (base != 8 && base != 16) return std::to_string(value);
  std::ostringstream text;
  text << (base == 8 ? std::oct : std::hex);
  // The stream shows negative numbers in octal and hexadecimal as their bit pattern.
  text << static_cast<std::make_unsigned_t<Number>>(value);
  // No prefix is added and hexadecimal letters are lower case: 255 gives "ff" or "377", and a
  // 32-bit -1 gives "ffffffff".
  return text.str();
}
}  // namespace

XmlAttribute& XmlObject::setIntAttribute(const std::string& attributeName, int32_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}

XmlAttribute& XmlObject::setUInt64Attribute(const std::string& attributeName, uint64_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}
