// The property forms of the SMBIOS structure XML.
#include <cinttypes>
#include <cstring>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"

namespace {

// An empty text counts as blank too, since the loop then finds nothing to object to. Just these
// four characters are blank: one other byte, even a control character, makes the text a value.
bool isBlank(const std::string& text) {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// What setAttribute keeps of a value.
std::string xmlSafeValue(const std::string& value) { return xmlSafeText(value.c_str()); }

// The blank test looks at the text as it was passed in, before xmlSafeValue works on it. The
// localized replacement goes through xmlSafeValue as well.
std::string safeOrNotAvailable(const std::string& text) {
  return isBlank(text) ? xmlSafeValue(getLocalizedString("Not available")) : xmlSafeValue(text);
}

}  // namespace

// The empty description passed on means that no description attribute is written.
void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& value, const std::string& raw) {
  addTextProperty(propertyName, caption, "", value, raw);
}

void XmlObject::addTextProperty(const std::string& propertyName, const std::string& caption,
                                const std::string& description, const std::string& value, const std::string& raw) {
  placeProperty(propertyName, caption, description, value, raw);
}

// appendPropertyText writes the same attributes in the same order straight to text, so a change to
// the names, the order or the handling of blanks has to be made in both.
void XmlObject::placeProperty(const std::string& propertyName, const std::string& caption,
                              const std::string& description, const std::string& value, const std::string& raw) {
  // A new node's attributes, each name once: placed as they are, with no search for one to replace.
  AttributeList list;
  list.reserve(description.empty() ? 4 : 5);
  list.emplace_back("name", xmlSafeValue(propertyName));
  list.emplace_back("caption", xmlSafeValue(caption));
  list.emplace_back("value", safeOrNotAvailable(value));
  if (!description.empty()) list.emplace_back("description", xmlSafeValue(description));
  list.emplace_back("raw", safeOrNotAvailable(raw));
  // The child is added once its list is complete, so an exception while the values are built
  // leaves the children as they were.
  XmlObject& property = children.emplace_back();
  property.name = "property";
  property.attributes = std::move(list);
  adopt(property);
}

namespace {

// A value as setAttribute keeps it: cut at its first NUL, each byte XML cannot carry made "?".
bool keptAsItIs(const std::string& value) {
  // The cast to unsigned char matters where char is signed: a byte such as 0xC3 is then judged as
  // 195 and not as a negative number.
  for (const char c : value)
    if (!isValidXmlChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// The bytes an attribute value carries as they are (printable ASCII but & < > ").
struct PlainValueBytes {
  bool table[256] = {};
  PlainValueBytes() {
    // Tab, line feed and every byte from 0x7F up stay false, so a text holding one goes through
    // appendEscaped. The apostrophe is true here.
    for (unsigned u = 0x20; u < 0x7F; ++u) table[u] = u != '&' && u != '<' && u != '>' && u != '"';
  }
};
const PlainValueBytes plainValueBytes;

// An empty text is plain, so an empty caption goes out as an empty attribute.
bool allPlain(const std::string& value) {
  for (const char c : value)
    if (!plainValueBytes.table[static_cast<unsigned char>(c)]) return false;
  return true;
}

}  // namespace

// Tries to write the whole line in one piece and falls back to one attribute at a time when a text
// is not plain. Nothing is appended to `out` before that choice is made. The texts must not lie in
// `out`, which may move as it grows.
void XmlObject::appendPropertyText(std::string& out, int32_t level, const std::string& propertyName,
                                   const std::string& caption, const std::string& description,
                                   const std::string& value, const std::string& raw) {
  // Static because plainShown may return its address, which has to stay valid after the lambda has
  // returned.
  static const std::string notAvailable = "Not available";
  using namespace std::string_view_literals;
  // What an attribute shows when it goes out as it stands: the text, or for a blank value or raw the
  // text of "Not available" as getLocalizedString gives it; null when it needs escaping or a change.
  const auto plainShown = [](const std::string& text, bool blankIsNotAvailable) -> const std::string* {
    // Name, caption and description pass false, so a blank one is shown as it stands.
    if (!blankIsNotAvailable || !isBlank(text)) return allPlain(text) ? &text : nullptr;
    const LocalizedEntry* entry = findStringEntry(notAvailable);
    // Has to refer to a string that outlives the lambda, because its address is returned. Without
    // an entry the English text itself is shown.
    const std::string& shown = entry ? entry->second : notAvailable;
    // An apostrophe in the replacement text sends the property to the slower form, though the
    // table lets it pass in the caller's own texts.
    return allPlain(shown) && shown.find('\'') == std::string::npos ? &shown : nullptr;
  };
  // The sign is tested before the cast, as a negative level would turn into a huge count. Level 3
  // gives 6 spaces, level 0 or less none.
  const std::size_t indent = level > 0 ? 2 * static_cast<std::size_t>(level) : 0;
  // Each text is looked at only if the one before it passed, so a non-null shownRaw proves that
  // all of them are plain.
  const std::string* const shownName = plainShown(propertyName, false);
  const std::string* const shownCaption = shownName ? plainShown(caption, false) : nullptr;
  const std::string* const shownValue = shownCaption ? plainShown(value, true) : nullptr;
  // An empty description yields its own address, not null, because null would stop the chain and
  // force the slower form.
  const std::string* const shownDescription = !shownValue ? nullptr : description.empty() ? &description
                                                                                         : plainShown(description, false);
  const std::string* const shownRaw = shownDescription ? plainShown(raw, true) : nullptr;
  if (shownRaw) {
    // Mostly so: the line's length is known, and it is written in one piece.
    static constexpr std::string_view pieces[] = {"<property name=\""sv, "\" caption=\""sv, "\" value=\""sv,
                                                  "\" description=\""sv, "\" raw=\""sv, "\"/>\n"sv};
    // In step with pieces[0] to pieces[4]: the text at an index follows the piece at that index.
    const std::string* const texts[] = {shownName, shownCaption, shownValue, &description, shownRaw};
    std::size_t length = indent + pieces[5].size();
    // Must count exactly what the copying loop below writes, with the same test for the
    // description. At level 1 with name A, caption B, value 5, raw 5 and no description: 2 for the
    // indentation, 47 for the pieces and 4 for the texts make 53 bytes.
    for (std::size_t i = 0; i < 5; ++i)
      if (i != 3 || !description.empty()) length += pieces[i].size() + texts[i]->size();
    // Kept as an offset, since the resize may move the buffer; the pointer is taken afterwards.
    const std::size_t at = out.size();
    out.resize(at + length);
    char* p = out.data() + at;
    std::memset(p, ' ', indent);
    p += indent;
    const auto put = [&p](const char* bytes, std::size_t count) {
      std::memcpy(p, bytes, count);
      p += count;
    };
    for (std::size_t i = 0; i < 5; ++i) {
      // Quotes still match without the description: each piece after the first starts with the
      // quote that closes the text before it.
      if (i == 3 && description.empty()) continue;
      put(pieces[i].data(), pieces[i].size());
      put(texts[i]->data(), texts[i]->size());
    }
    put(pieces[5].data(), pieces[5].size());
    return;
  }
  // Unlike the pieces above, `name` here starts with its own blank or tag, and the closing quote
  // is added at the end.
  const auto attribute = [&out](std::string_view name, const std::string& text, bool blankIsNotAvailable) {
    out.append(name.data(), name.size());
    const bool shownAsNotAvailable = blankIsNotAvailable && isBlank(text);
    // The text of "Not available" as getLocalizedString gives it, read where it lies when it needs no change.
    const LocalizedEntry* entry = shownAsNotAvailable ? findStringEntry(notAvailable) : nullptr;
    const std::string& shown = !shownAsNotAvailable ? text : entry ? entry->second : notAvailable;
    if (allPlain(shown) && (!shownAsNotAvailable || shown.find('\'') == std::string::npos)) {
      out += shown;
    } else if (shownAsNotAvailable) {
      appendEscaped(out, xmlSafeValue(getLocalizedString(notAvailable)), true);
    } else if (keptAsItIs(text)) {
      // Every byte is valid, so the copy that xmlSafeValue makes can be spared.
      appendEscaped(out, text, true);
    } else {
      appendEscaped(out, xmlSafeValue(text), true);
    }
    out += '"';
  };
  using namespace std::string_view_literals;
  out.append(level > 0 ? 2 * static_cast<std::size_t>(level) : 0, ' ');
  attribute("<property name=\""sv, propertyName, false);
  attribute(" caption=\""sv, caption, false);
  attribute(" value=\""sv, value, true);
  if (!description.empty()) attribute(" description=\""sv, description, false);
  attribute(" raw=\""sv, raw, true);
  out += "/>\n";
}

// The raw attribute holds the code in decimal, beside the decoded text.
void XmlObject::addDecodedProperty(const std::string& propertyName, const std::string& caption,
                                   const std::string& value, std::uint32_t code) {
  addTextProperty(propertyName, caption, value, std::to_string(code));
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint8_t number,
                                  const std::string& raw) {
  // The cast selects the 32-bit overload; without it the method would call itself without end.
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint16_t number,
                                  const std::string& raw) {
  addNumberProperty(propertyName, caption, static_cast<std::uint32_t>(number), raw);
}

void XmlObject::addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint32_t number,
                                  const std::string& raw) {
  addTextProperty(propertyName, caption, std::to_string(number), raw);
}

namespace {
// The number as `digits` upper-case hex digits and "h".
std::string hexWithSuffix(std::uint64_t number, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  // Starts as all "h" and is filled from the right, lowest digit first, leaving the last
  // character. 0x2F with 4 digits becomes "002Fh". Digits beyond the width would be dropped, so
  // callers pass the full width of their type.
  std::string text(static_cast<std::size_t>(digits) + 1, 'h');
  for (int i = digits - 1; i >= 0; --i, number >>= 4) text[static_cast<std::size_t>(i)] = hex[number & 15];
  return text;
}
}  // namespace

void XmlObject::addHexWordProperty(const std::string& propertyName, const std::string& caption,
                                   std::uint16_t number) {
  addTextProperty(propertyName, caption, hexWithSuffix(number, 4));
}

void XmlObject::addHexDwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint32_t number) {
  addTextProperty(propertyName, caption, hexWithSuffix(number, 8));
}

void XmlObject::addHexQwordProperty(const std::string& propertyName, const std::string& caption,
                                    std::uint64_t number) {
  addTextProperty(propertyName, caption, hexWithSuffix(number, 16));
}

// The index counts from 0. One outside the table, such as 4 with a count of 4 or a negative one,
// shows "Undetermined", while raw still tells the index. Entries are shown as they are, not looked
// up for translation.
void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const std::string* strings, int count, int index) {
  const std::string value = index >= 0 && index < count ? strings[index] : getLocalizedString("Undetermined");
  addTextProperty(propertyName, caption, value, std::to_string(index));
}

void XmlObject::addStringTableProperty(const std::string& propertyName, const std::string& caption,
                                       const char* const* strings, int count, int index) {
  std::string value = getLocalizedString("Undetermined");
  // Entries are translated here and must not be null, as their first character is read. An empty
  // one skips the lookup and ends up shown as "Not available".
  if (index >= 0 && index < count) value = *strings[index] ? getLocalizedString(strings[index]) : "";
  addTextProperty(propertyName, caption, value, std::to_string(index));
}

// Reads the 16-bit handle at offset 2 of the structure's header, low byte first: bytes 34 12 give
// "1234h". At least four bytes must be readable.
void XmlObject::setStructureHandle(const std::uint8_t* structure) {
  setStringAttribute("handle", formatString("%02X%02Xh", structure[3], structure[2]));
}

namespace {
template <class Number>
std::string numberInBase(Number value, unsigned base) {
  // Any base but 8 and 16 means decimal, with the sign kept.
  if (base != 8 && base != 16) return std::to_string(value);
  std::ostringstream text;
  // Lower-case digits with no prefix or padding: 255 gives "ff" or "377", and a 32-bit -1 in base
  // 16 gives "ffffffff".
  text << (base == 8 ? std::oct : std::hex);
  // The stream shows negative numbers in octal and hexadecimal as their bit pattern.
  text << static_cast<std::make_unsigned_t<Number>>(value);
  return text.str();
}
}  // namespace

XmlAttribute& XmlObject::setIntAttribute(const std::string& attributeName, int32_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}

XmlAttribute& XmlObject::setUInt64Attribute(const std::string& attributeName, uint64_t value, unsigned base) {
  return setStringAttribute(attributeName, numberInBase(value, base));
}
