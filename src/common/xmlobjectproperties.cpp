// The property forms of the SMBIOS structure XML.
#include <cinttypes>
#include <sstream>
#include <type_traits>

#include "common/fileutils.h"
#include "common/translator.h"
#include "common/xmlobject.h"

namespace {

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string orNotAvailable(const std::string& text) {
  return isBlank(text) ? getLocalizedString("Not available") : text;
}

}  // namespace

void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& value, const std::string& raw) {
  addTextProperty(propertyName, caption, "", value, raw);
}

void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& description, const std::string& value, const std::string& raw) {
  XmlObject property;
  property.setName("property");
  property.attributes.reserve(5);
  property.setStringAttribute("name", propertyName);
  property.setStringAttribute("caption", caption);
  property.setStringAttribute("value", orNotAvailable(value));
  if (!description.empty()) property.setStringAttribute("description", description);
  property.setStringAttribute("raw", orNotAvailable(raw));
  addChild(std::move(property));
}

void XmlObject::addDecodedProperty(const std::string& propertyName, const std::string& caption,
                                   const std::string& value, std::uint32_t code) {
  addTextProperty(propertyName, caption, value, formatString("%" PRIu32, code));
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint8_t number,
                                  const std::string& raw) {
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint16_t number,
                                  const std::string& raw) {
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint32_t number,
                                  const std::string& raw) {
  addTextProperty(propertyName, caption, formatString("%" PRIu32, number), raw);
}

void XmlObject::addHexWordProperty(const std::string& propertyName, const std::string& caption,
                                   std::uint16_t number) {
  addTextProperty(propertyName, caption, formatString("%04Xh", static_cast<unsigned>(number)));
}

void XmlObject::addHexDwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint32_t number) {
  addTextProperty(propertyName, caption, formatString("%08" PRIX32 "h", number));
}

void XmlObject::addHexQwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint64_t number) {
  addTextProperty(propertyName, caption, formatString("%016" PRIX64 "h", number));
}

void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const std::string* strings, int count, int index) {
  const std::string value = index >= 0 && index < count ? strings[index] : getLocalizedString("Undetermined");
  addTextProperty(propertyName, caption, value, formatString("%d", index));
}

void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const char* const* strings, int count, int index) {
  std::string value = getLocalizedString("Undetermined");
  if (index >= 0 && index < count) value = *strings[index] ? getLocalizedString(strings[index]) : "";
  addTextProperty(propertyName, caption, value, formatString("%d", index));
}

void XmlObject::setStructureHandle(const std::uint8_t* structure) {
  setStringAttribute("handle", formatString("%02X%02Xh", structure[3], structure[2]));
}

namespace {
template <class Number>
std::string numberInBase(Number value, unsigned base) {
  std::ostringstream text;
  if (base == 8)
    text << std::oct;
  else if (base == 16)
    text << std::hex;
  else
    text << std::dec;
  // The stream shows negative numbers in octal and hexadecimal as their bit pattern.
  if (base == 8 || base == 16)
    text << static_cast<std::make_unsigned_t<Number>>(value);
  else
    text << value;
  return text.str();
}
}  // namespace

XmlAttribute& XmlObject::setIntAttribute(const std::string& attributeName, int32_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}

XmlAttribute& XmlObject::setUInt64Attribute(const std::string& attributeName, uint64_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}
