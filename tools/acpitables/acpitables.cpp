/*
 * Turns an XML description of a machine's ACPI tables into the bytes of each table and the
 * physical address where it belongs. buildFromXml reads the addresses first, then builds each
 * table from a body and a common header, and finally puts the RSDP in front and refuses tables
 * that overlap. blobOf flattens that result into one byte string. Attributes can deliberately
 * falsify a length, break a checksum or leave a table out of the RSDT, so malformed tables can be
 * produced as well. Descriptions that can't be built end in a BuildError.
 */
#include "acpitables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/xml/xmldocument.h"

namespace acpitables {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads with base 0, so "0x10" is 16 and "010" is octal 8. A missing or empty attribute gives the
// fallback, which isn't held against `max`; trailing characters or a value above `max` throw.
std::uint64_t number(const xml::XmlElement& e, const char* name, std::uint64_t fallback,
                     std::uint64_t max = 0xFFFFFFFFull) {
  const std::string text = e.getAttribute(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (!end || *end != '\0' || value > max) throw BuildError(std::string("bad value of ") + name + ": " + text);
  return value;
}

// Writes little-endian into space that must already exist: 0x1234 with width 2 becomes 34 12.
// Higher bytes of the value are dropped.
void put(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fixed-width text without a terminator: longer text is cut, shorter is filled with spaces, so
// "VK" in 6 bytes is followed by four spaces.
void putText(Bytes& bytes, std::size_t at, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Sets the byte at `at` so that the first `count` bytes add up to 0 modulo 256. The byte is
// cleared first, or its old value would count in the sum. A sum of 0x30 gives 0xD0; a sum of 0
// gives 0x100, which is cut to 0.
void balance(Bytes& bytes, std::size_t at, std::size_t count) {
  bytes[at] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  bytes[at] = static_cast<std::uint8_t>(0x100 - sum);
}

struct Identity {
  std::string oemId, oemTableId;
  std::uint32_t oemRevision = 1;
};

// The header and the body; the length field and the checksum as the element asks.
Bytes table(const char* signature, std::uint8_t revision, const Identity& id, const xml::XmlElement& e,
            const Bytes& body) {
  Bytes bytes(36 + body.size());
  std::memcpy(bytes.data(), signature, 4);
  bytes[8] = revision;
  putText(bytes, 10, e.getAttribute("oemId", id.oemId), 6);
  putText(bytes, 16, id.oemTableId, 8);
  put(bytes, 24, id.oemRevision, 4);
  putText(bytes, 28, "OSTR", 4);
  put(bytes, 32, 1, 4);
  std::copy(body.begin(), body.end(), bytes.begin() + 36);
  // Only the stored field follows the `length` attribute; the buffer keeps its real size. It is
  // written before balancing, so a table with a false length still has a valid checksum.
  put(bytes, 4, number(e, "length", bytes.size()), 4);
  balance(bytes, 9, bytes.size());
  // Raised after balancing, so the table adds up to 1 instead of 0.
  if (e.getAttribute("checksum") == "bad") ++bytes[9];
  return bytes;
}

// An AML package length of the bytes that follow it (itself included).
Bytes packageLength(std::size_t contents) {
  // The length counts its own bytes. Up to 62 bytes of contents fit the one-byte form; 63 need
  // two, making the total 65: 0x41 (one more byte follows, low four bits 1), then 0x04.
  if (contents + 1 <= 0x3F) return {static_cast<std::uint8_t>(contents + 1)};
  const std::size_t total = contents + 2;
  if (total > 0xFFF) throw BuildError("an AML object too long for the builder");
  return {static_cast<std::uint8_t>(0x40 | (total & 0x0F)), static_cast<std::uint8_t>(total >> 4)};
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Name (_Sx_, Package (0x02) {type, type}).
Bytes sleepState(const std::string& name, std::uint8_t type) {
  if (name.size() != 2 || name[0] != 'S' || name[1] < '0' || name[1] > '5') throw BuildError("bad state " + name);
  // AML has one-byte opcodes for the constants 0 and 1; other values need the byte prefix 0x0A.
  Bytes element = type == 0 ? Bytes{0x00} : type == 1 ? Bytes{0x01} : Bytes{0x0A, type};
  Bytes contents = {0x02};
  append(contents, element);
  append(contents, element);
  // For S5 with type 5 the contents are 02 0A 05 0A 05, the package length is 06, and the whole is
  // 08 "_S5_" 12 06 02 0A 05 0A 05.
  Bytes aml = {0x08, '_', static_cast<std::uint8_t>(name[0]), static_cast<std::uint8_t>(name[1]), '_', 0x12};
  append(aml, packageLength(contents.size()));
  append(aml, contents);
  return aml;
}

// Name (PADn, Buffer (size) {...}) of about `size` bytes in all.
Bytes padding(char n, std::size_t size) {
  // Sets aside 16 bytes for the name, opcodes and lengths, and keeps at least one data byte for
  // small sizes. A size of 0x100 gives 240 data bytes and 251 in all.
  const std::size_t data = size > 16 ? size - 16 : 1;
  Bytes contents = {0x0B, static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8)};
  contents.insert(contents.end(), data, 0x5A);
  Bytes aml = {0x08, 'P', 'A', 'D', static_cast<std::uint8_t>(n), 0x11};
  append(aml, packageLength(contents.size()));
  append(aml, contents);
  return aml;
}

// Returns pointers, not copies, so the parent element must outlive the result. An empty name
// matches every child.
std::vector<const xml::XmlElement*> children(const xml::XmlElement& parent, const std::string& name = "") {
  std::vector<const xml::XmlElement*> found;
  for (const xml::XmlElement* c : parent.childElements())
    if (name.empty() || c->getName() == name) found.push_back(c);
  return found;
}

// Offsets here count from the end of the 36-byte header, so the PM timer port at 40 lies at 76 of
// the finished table.
Bytes facpBody(const xml::XmlElement& e, std::uint64_t facs, std::uint64_t dsdt) {
  // The FADT of revision 1: 116 bytes in all.
  Bytes body(116 - 36);
  put(body, 0, facs, 4);
  put(body, 4, dsdt, 4);
  put(body, 10, number(e, "sciInterrupt", 9, 0xFFFF), 2);
  put(body, 12, number(e, "smiCommand", 0xB2), 4);
  body[16] = static_cast<std::uint8_t>(number(e, "acpiEnable", 0xA0, 0xFF));
  body[17] = static_cast<std::uint8_t>(number(e, "acpiDisable", 0xA1, 0xFF));
  put(body, 20, number(e, "pm1aEvent", 0x400), 4);
  put(body, 28, number(e, "pm1aControl", 0x404), 4);
  put(body, 40, number(e, "pmTimer", 0x408), 4);
  put(body, 44, number(e, "gpe0", 0x420), 4);
  body[52] = 4;   // PM1 event block length
  body[53] = 2;   // PM1 control block length
  body[55] = 4;   // PM timer length
  body[56] = 8;   // GPE0 block length
  // Latencies above 100 and 1000 microseconds tell the system that C2 and C3 aren't supported.
  put(body, 60, 101, 2);   // C2 latency: none
  put(body, 62, 1001, 2);  // C3 latency: none
  put(body, 76, 0x000004A5, 4);  // flags: WBINVD, C1, power button, RTC, timer 32-bit
  return body;
}

}  // namespace

std::vector<Placed> buildFromXml(const std::string& xmlText) {
  xml::XmlDocument document;
  try {
    document.parseString(xmlText);
  } catch (const std::exception& error) {
    // Parser errors are rethrown as BuildError, so a caller meets the same type as for a bad
    // value.
    throw BuildError(std::string("unreadable description: ") + error.what());
  }
  const xml::XmlElement* root = document.getRootElement();
  if (!root || root->getName() != "acpiTables") throw BuildError("the root must be acpiTables");
  Identity id{root->getAttribute("oemId", "VK"), root->getAttribute("oemTableId", "ASTER"),
              static_cast<std::uint32_t>(number(*root, "oemRevision", 1))};
  const std::uint64_t rsdpAddress = number(*root, "rsdp", 0xE0000);
  if (rsdpAddress % 16) throw BuildError("the RSDP must start on a paragraph");

  std::vector<Placed> placed;
  // Gathered in a pass of their own because the facp needs the facs and dsdt addresses wherever
  // those elements stand in the XML. Either one left out stays 0 in the facp.
  std::uint64_t rsdtAddress = 0, dsdtAddress = 0, facsAddress = 0;
  for (const xml::XmlElement* e : children(*root)) {
    if (e->getName() == "rsdt") rsdtAddress = number(*e, "address", 0);
    if (e->getName() == "dsdt") dsdtAddress = number(*e, "address", 0);
    if (e->getName() == "facs") facsAddress = number(*e, "address", 0);
  }
  if (!rsdtAddress) throw BuildError("an rsdt with an address is needed");

  Bytes entries;
  for (const xml::XmlElement* e : children(*root)) {
    const std::string name = e->getName();
    // The RSDT doesn't list itself, and the DSDT and FACS are reached through the FACP. A table
    // with listed="no" is still built and placed, but no entry points to it.
    if (name == "rsdt" || name == "dsdt" || name == "facs" || e->getAttribute("listed") == "no") continue;
    Bytes word(4);
    put(word, 0, number(*e, "address", 0), 4);
    append(entries, word);
  }
  for (const xml::XmlElement* e : children(*root)) {
    const std::string name = e->getName();
    // Without one the table would be laid at 0, over the interrupt vectors.
    if (e->getAttribute("address").empty()) throw BuildError("the " + name + " has no address");
    Placed p;
    p.address = number(*e, "address", 0);
    if (name == "rsdt") {
      Bytes body = entries;
      // An `entry` adds a bare address after the listed tables without building anything there.
      for (const xml::XmlElement* extra : children(*e, "entry")) {
        Bytes word(4);
        put(word, 0, number(*extra, "address", 0), 4);
        append(body, word);
      }
      p.signature = "RSDT";
      p.bytes = table("RSDT", 1, id, *e, body);
    } else if (name == "facp") {
      p.signature = "FACP";
      p.bytes = table("FACP", 1, id, *e, facpBody(*e, facsAddress, dsdtAddress));
    } else if (name == "facs") {
      // The FACS has no standard header: signature, length, hardware signature, waking vector, lock.
      p.signature = "FACS";
      p.bytes.assign(64, 0);
      std::memcpy(p.bytes.data(), "FACS", 4);
      put(p.bytes, 4, 64, 4);
    } else if (name == "dsdt") {
      // The cap keeps each buffer within packageLength's two-byte form: 0xF00 gives 3824 data
      // bytes and a package length of 3829, below 4095. Padding goes both before and after the
      // sleep states.
      const std::size_t pad = number(*e, "padding", 0, 0xF00);
      Bytes aml;
      if (pad) append(aml, padding('0', pad));
      for (const xml::XmlElement* s : children(*e, "state"))
        append(aml, sleepState(s->getAttribute("name"), static_cast<std::uint8_t>(number(*s, "type", 0, 0xFF))));
      if (pad) append(aml, padding('1', pad));
      p.signature = "DSDT";
      p.bytes = table("DSDT", 2, id, *e, aml);
    } else if (name == "spmi") {
      Bytes body(65 - 36);
      body[0] = static_cast<std::uint8_t>(number(*e, "interfaceType", 1, 4));
      body[1] = 1;  // reserved, 01h
      put(body, 2, number(*e, "specRevision", 0x0200, 0xFFFF), 2);
      body[4] = static_cast<std::uint8_t>(number(*e, "interruptType", 0, 3));
      body[5] = static_cast<std::uint8_t>(number(*e, "gpe", 0, 0xFF));
      put(body, 8, number(*e, "globalInterrupt", 0), 4);
      body[12] = static_cast<std::uint8_t>(number(*e, "space", 1, 0xFF));  // 1: system I/O
      body[13] = static_cast<std::uint8_t>(number(*e, "registerBitWidth", 8, 0xFF));
      body[15] = 1;  // byte access
      put(body, 16, number(*e, "baseAddress", 0xCA2, ~0ull), 8);
      p.signature = "SPMI";
      p.bytes = table("SPMI", 5, id, *e, body);
    } else if (name == "tcpa") {
      Bytes body(50 - 36);
      put(body, 0, 0, 2);  // a client platform
      put(body, 2, number(*e, "logLength", 0x10000), 4);
      put(body, 6, number(*e, "logAddress", 0, ~0ull), 8);
      p.signature = "TCPA";
      p.bytes = table("TCPA", 2, id, *e, body);
    } else {
      throw BuildError("unknown table " + name);
    }
    placed.push_back(std::move(p));
  }

  Placed rsdp;
  rsdp.signature = "RSD PTR ";
  rsdp.address = rsdpAddress;
  const bool extended = number(*root, "revision", 0, 2) == 2;
  rsdp.bytes.assign(extended ? 36 : 20, 0);
  std::memcpy(rsdp.bytes.data(), "RSD PTR ", 8);
  putText(rsdp.bytes, 9, id.oemId, 6);
  rsdp.bytes[15] = extended ? 2 : 0;
  put(rsdp.bytes, 16, rsdtAddress, 4);
  // A `length` attribute changes only the stored field; the structure stays 36 bytes and its
  // extended checksum covers all of them.
  if (extended) put(rsdp.bytes, 20, number(*root, "length", 36), 4);
  // The order matters: the extended checksum also covers byte 8, so the first checksum must be
  // final before the second is computed.
  balance(rsdp.bytes, 8, 20);
  if (extended) balance(rsdp.bytes, 32, 36);
  // Byte 8 is in both ranges, so this breaks the extended checksum too when there is one.
  if (root->getAttribute("checksum") == "bad") ++rsdp.bytes[8];
  placed.insert(placed.begin(), std::move(rsdp));
  // Tables laid over one another would leave the first ones damaged in memory.
  std::vector<const Placed*> byAddress;
  // These pointers go into `placed`, which must not grow or be reordered while they are in use.
  for (const Placed& p : placed) byAddress.push_back(&p);
  std::sort(byAddress.begin(), byAddress.end(),
            [](const Placed* a, const Placed* b) { return a->address < b->address; });
  // Once sorted, any overlap shows up between some pair of neighbours. Touching is allowed: 0x24
  // bytes at 0x1000 may be followed by a table at 0x1024. Real sizes count here, not stored length
  // fields.
  for (std::size_t i = 1; i < byAddress.size(); ++i)
    if (byAddress[i - 1]->address + byAddress[i - 1]->bytes.size() > byAddress[i]->address) {
      const auto named = [](const Placed* t) {
        return t->signature == "RSD PTR " ? std::string("RSDP") : t->signature;
      };
      char text[160];
      std::snprintf(text, sizeof text, "the %s at 0x%llX overlaps the %s at 0x%llX", named(byAddress[i]).c_str(),
                    static_cast<unsigned long long>(byAddress[i]->address), named(byAddress[i - 1]).c_str(),
                    static_cast<unsigned long long>(byAddress[i - 1]->address));
      throw BuildError(text);
    }
  return placed;
}

// Each record is an 8-byte address, a 4-byte size and the table's bytes, with no count or end
// mark. A 20-byte RSDP at 0xE0000 starts 00 00 0E 00 00 00 00 00 14 00 00 00.
std::vector<std::uint8_t> blobOf(const std::vector<Placed>& placed) {
  Bytes blob;
  for (const Placed& p : placed) {
    Bytes head(12);
    put(head, 0, p.address, 8);
    put(head, 8, p.bytes.size(), 4);
    append(blob, head);
    append(blob, p.bytes);
  }
  return blob;
}

}  // namespace acpitables
