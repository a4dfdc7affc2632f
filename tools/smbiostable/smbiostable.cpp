/*
 * Turns an XML description into the bytes of an SMBIOS dump: a 32-byte header area holding the
 * entry point, then the structure table, then an optional trailer. buildFromXml encodes the
 * structures first, since the header states their total length and, under _SM_, their count and
 * largest size. Requested damage is applied between those two stages, and the checksums are
 * computed last over the finished header fields. Bad input surfaces as BuildError, so no partial
 * dump is returned. Two helpers work around this: one generates a long description from a short
 * one, the other strips the header area off a dump.
 */
#include "smbiostable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"

namespace smbiostable {
namespace {

// Both entry point forms are padded with zeros to this size. It is also written into the header as
// the table address, and strayAnchor relies on it being a multiple of 16.
constexpr std::size_t tableOffset = 0x20;

// Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16, but "010" is 8. The limit is
// inclusive.
std::uint64_t number(const XmlObject& node, const char* attribute, std::uint64_t limit) {
  const std::string text = node.getAttribute(attribute);
  if (text.empty() || text[0] == '-') throw BuildError(node.getName() + ": missing or bad " + attribute);
  char* end = nullptr;
  // strtoull reports overflow through errno and never clears it, so a stale value would reject a
  // good number.
  errno = 0;
  std::uint64_t value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > limit)
    throw BuildError(node.getName() + ": bad " + attribute + " \"" + text + "\"");
  return value;
}

std::vector<std::uint8_t> hexBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') digits += c;
  if (digits.size() % 2) throw BuildError("bytes: odd number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    // Two digits, no sign: "-f" would read as F1h.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
      throw BuildError("bytes: \"" + pair + "\" is not hexadecimal");
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
  }
  return bytes;
}

// Writes little-endian and grows the area on demand, filling gaps with zeros: a word 0x1234 at
// offset 6 of a 4-byte area makes it 8 bytes, ending 00 00 34 12. The 255 cap exists because a
// structure's length must fit its one-byte length field.
void put(std::vector<std::uint8_t>& area, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (offset + width > 255) throw BuildError("field past the largest formatted area");
  if (area.size() < offset + width) area.resize(offset + width, 0);
  for (std::size_t i = 0; i < width; ++i) area[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Built {
  std::vector<std::uint8_t> bytes;  // formatted area and string set
  std::size_t formattedLength = 0;
};

// Fields may come in any order and may overlap, the later one winning. The four header bytes are
// reserved at the start but filled in last, when the final length is known, so they override any
// field placed at offsets 0 to 3.
Built buildStructure(const XmlObject& node) {
  std::vector<std::uint8_t> area(4, 0);
  std::vector<std::string> strings;
  for (const XmlObject& field : node.getChildren()) {
    const std::string& kind = field.getName();
    if (kind.empty()) continue;
    if (kind == "string") {
      if (strings.size() == 255) throw BuildError("structure: more than 255 strings");
      if (field.findAttribute("hex")) {
        std::vector<std::uint8_t> raw = hexBytes(field.getAttribute("hex"));
        strings.emplace_back(raw.begin(), raw.end());
      } else {
        strings.push_back(field.getText());
      }
      // The field receives the string's 1-based position, so the first string is stored as 1. A
      // string without an offset still takes up a number.
      if (field.findAttribute("offset"))
        put(area, static_cast<std::size_t>(number(field, "offset", 254)), strings.size(), 1);
    } else if (kind == "byte" || kind == "word" || kind == "dword" || kind == "qword") {
      const std::size_t width = kind == "byte" ? 1 : kind == "word" ? 2 : kind == "dword" ? 4 : 8;
      // Shifting a 64-bit value by 64 is undefined, hence the separate case for qword. A word
      // gives (1 << 16) - 1 = 0xFFFF.
      const std::uint64_t limit = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
      put(area, static_cast<std::size_t>(number(field, "offset", 254)), number(field, "value", limit), width);
    } else if (kind == "bytes") {
      const std::size_t offset = static_cast<std::size_t>(number(field, "offset", 254));
      std::vector<std::uint8_t> run = hexBytes(field.getAttribute("hex"));
      // Going byte by byte applies the size check to each one: six bytes at offset 250 fail on the
      // last, at offset 255.
      for (std::size_t i = 0; i < run.size(); ++i) put(area, offset + i, run[i], 1);
    } else {
      throw BuildError("structure: unknown element <" + kind + ">");
    }
  }
  // An explicit length is applied after all fields, so it pads a short area with zeros and cuts a
  // longer one.
  if (node.findAttribute("length")) {
    const std::size_t length = static_cast<std::size_t>(number(node, "length", 255));
    if (length < 4) throw BuildError("structure: length below 4");
    area.resize(length, 0);
  }
  area[0] = static_cast<std::uint8_t>(number(node, "type", 255));
  area[1] = static_cast<std::uint8_t>(area.size());
  const std::uint64_t handle = node.findAttribute("handle") ? number(node, "handle", 0xFFFF) : 0;
  area[2] = static_cast<std::uint8_t>(handle);
  area[3] = static_cast<std::uint8_t>(handle >> 8);

  Built built;
  built.formattedLength = area.size();
  built.bytes = area;
  for (const std::string& s : strings) {
    // NUL terminates each string and an empty string would read as the end of the set, so either
    // would shift the parsing of what follows.
    if (s.find('\0') != std::string::npos || s.empty())
      throw BuildError("structure: a string must be non-empty and hold no NUL");
    built.bytes.insert(built.bytes.end(), s.begin(), s.end());
    built.bytes.push_back(0);
  }
  // A structure without strings ends in two NULs; one with strings in one more after the last.
  if (strings.empty()) built.bytes.push_back(0);
  built.bytes.push_back(0);
  return built;
}

// Returns the byte that brings the sum of the range to 0 modulo 256: a sum of 0xF0 gives 0x10. The
// checksum's own byte lies inside the range and must still be zero when this is called.
std::uint8_t checksumFor(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

std::vector<std::uint8_t> buildFromXml(const std::string& xmlText) {
  XmlObject root;
  try {
    root.parseXml(xmlText);
  } catch (const std::exception& error) {
    throw BuildError(std::string("description: ") + error.what());
  }
  if (root.getName() != "smbiosTable") throw BuildError("description: the root must be <smbiosTable>");
  const std::string version = root.getAttribute("version", "2.8");
  unsigned major = 0, minor = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "2.8" converts two items, while "2.8.1" converts three and
  // is rejected.
  if (std::sscanf(version.c_str(), "%u.%u%c", &major, &minor, &tail) != 2 || major > 255 || minor > 255)
    throw BuildError("description: bad version \"" + version + "\"");
  const std::string anchor = root.getAttribute("anchor", "_SM_");
  if (anchor != "_SM_" && anchor != "_SM3_") throw BuildError("description: anchor must be _SM_ or _SM3_");

  std::vector<std::uint8_t> table;
  std::vector<std::string> damage;
  std::size_t count = 0, largest = 0, lastStart = 0, lastFormatted = 0;
  for (const XmlObject& child : root.getChildren()) {
    if (child.getName() == "structure") {
      Built built = buildStructure(child);
      lastStart = table.size();
      lastFormatted = built.formattedLength;
      largest = std::max(largest, built.bytes.size());
      table.insert(table.end(), built.bytes.begin(), built.bytes.end());
      ++count;
    } else if (child.getName() == "damage") {
      damage.push_back(child.getAttribute("kind"));
    } else if (!child.getName().empty()) {
      throw BuildError("description: unknown element <" + child.getName() + ">");
    }
  }

  std::size_t statedLength = table.size();
  std::size_t statedCount = count;
  std::vector<std::uint8_t> trailer;
  bool badChecksum = false, badIntermediate = false;
  // Damage runs after all structures are in place, in document order, wherever its elements stand
  // among them.
  for (const std::string& kind : damage) {
    if (kind == "badChecksum") {
      badChecksum = true;
    } else if (kind == "badIntermediateChecksum") {
      badIntermediate = true;
    } else if (kind == "countTooHigh") {
      statedCount += 2;
    } else if (kind == "lengthPastEnd") {
      if (count == 0) throw BuildError("damage lengthPastEnd: no structure");
      // One more than the whole last structure, strings included: a 6-byte structure gets length
      // 7, so its formatted area runs past the table's end.
      const std::size_t needed = table.size() - lastStart + 1;
      if (needed > 255) throw BuildError("damage lengthPastEnd: the last structure is too long");
      table[lastStart + 1] = static_cast<std::uint8_t>(needed);
    } else if (kind == "cutStrings") {
      if (count == 0 || table.size() - lastStart < lastFormatted + 2)
        throw BuildError("damage cutStrings: no string set to cut");
      // Drops the final string's terminator and the set's closing NUL. The stated length shrinks
      // too, so the table ends inside the string set.
      table.resize(table.size() - 2);
      statedLength = table.size();
    } else if (kind == "strayAnchor") {
      // Entry points are searched for on 16-byte boundaries. A 20-byte table gets 12 bytes of
      // padding before the stray anchor; the trailer stays out of the stated length.
      const std::size_t aligned = (table.size() + 15) / 16 * 16;
      trailer.assign(aligned - table.size(), 0);
      const char stray[] = "_SM_\x11\x1F\x02\x08";
      trailer.insert(trailer.end(), stray, stray + 8);
      trailer.resize(trailer.size() + 24, 0);
    } else {
      throw BuildError("damage: unknown kind \"" + kind + "\"");
    }
  }
  if (statedLength > 0xFFFF && anchor == "_SM_") throw BuildError("table longer than 65535 bytes");
  if (statedCount > 0xFFFF) throw BuildError("more than 65535 structures");

  std::vector<std::uint8_t> dump(tableOffset, 0);
  if (anchor == "_SM_") {
    std::memcpy(dump.data(), "_SM_", 4);
    dump[0x05] = 0x1F;
    dump[0x06] = static_cast<std::uint8_t>(major);
    dump[0x07] = static_cast<std::uint8_t>(minor);
    put(dump, 0x08, largest, 2);
    std::memcpy(dump.data() + 0x10, "_DMI_", 5);
    put(dump, 0x16, statedLength, 2);
    put(dump, 0x18, tableOffset, 4);
    put(dump, 0x1C, statedCount, 2);
    // One digit per nibble: version 2.8 becomes 0x28.
    dump[0x1E] = static_cast<std::uint8_t>((major & 0x0F) << 4 | (minor & 0x0F));
    // The intermediate checksum covers 0x10 to 0x1E and must precede the one at 0x04, which covers
    // it as well. Because its damage is also applied before that, the outer checksum still adds up
    // and only the inner one fails.
    dump[0x15] = checksumFor(dump.data() + 0x10, 0x0F);
    if (badIntermediate) ++dump[0x15];
    dump[0x04] = checksumFor(dump.data(), 0x1F);
    if (badChecksum) ++dump[0x04];
  } else {
    // This form holds neither a structure count nor an intermediate checksum, so countTooHigh and
    // badIntermediateChecksum leave no mark in its header.
    std::memcpy(dump.data(), "_SM3_", 5);
    dump[0x06] = 0x18;
    dump[0x07] = static_cast<std::uint8_t>(major);
    dump[0x08] = static_cast<std::uint8_t>(minor);
    dump[0x0A] = 0x01;
    put(dump, 0x0C, statedLength, 4);
    put(dump, 0x10, tableOffset, 8);
    dump[0x05] = checksumFor(dump.data(), 0x18);
    if (badChecksum) ++dump[0x05];
  }
  dump.insert(dump.end(), table.begin(), table.end());
  dump.insert(dump.end(), trailer.begin(), trailer.end());
  return dump;
}

// Cycles through the given structures to reach count in total, the end structure (type 127)
// included. With structures A and B and count 4 the result is A, B, A with handles 1 to 3, then
// the end with handle 4. A count of 0 or 1 gives the end structure alone. Only structures are
// carried over; the version and anchor are fixed, as _SM3_ has a 4-byte length field and so
// escapes the 65535-byte limit.
std::string repeatedDescription(const std::string& description, std::size_t count) {
  xml::XmlDocument document;
  document.parseString(description);
  // These pointers refer to elements of document, which must outlive the copying loop.
  std::vector<const xml::XmlElement*> structures;
  for (const xml::XmlElement* s : document.childElements())
    if (s->getName() == "structure" && s->getAttribute("type") != "127") structures.push_back(s);
  if (structures.empty()) throw BuildError("the description has no structure to repeat");
  xml::XmlDocument out;
  out.parseString("<smbiosTable version=\"3.0\" anchor=\"_SM3_\"/>");
  for (std::size_t i = 0; i + 1 < count; ++i) {
    xml::XmlElement* copy = out.appendElement(*structures[i % structures.size()]);
    copy->setAttribute("handle", std::to_string(i + 1));
  }
  xml::XmlElement end("structure");
  end.setAttribute("type", "127");
  end.setAttribute("handle", std::to_string(count));
  out.appendElement(end);
  return out.toString();
}

// Returns everything after the header area, including any strayAnchor trailer, without consulting
// the stated length. A dump with nothing past the header gives an empty result.
std::vector<std::uint8_t> tableOf(const std::vector<std::uint8_t>& dump) {
  if (dump.size() <= tableOffset) return {};
  return std::vector<std::uint8_t>(dump.begin() + tableOffset, dump.end());
}

}  // namespace smbiostable
