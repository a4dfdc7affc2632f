// ostrelromimage SOURCE OUTPUT: writes the 64 KB image of the BIOS area (physical F0000h-FFFFFh) that
// SOURCE describes, with a "$PIR" table in the public PCI IRQ routing table format, version 1.0:
//
//   <rom fill="0x00">
//     <pir offset="0xA000" router="0:31.0" exclusiveIrqs="0x0000" compatibleRouter="0x00000000">
//       <entry bus="0" device="31" slot="0" links="0x60 0x61 0x62 0x63" bitmap="0xDEB8"/>
//     </pir>
//   </rom>
//
// The table's checksum makes its bytes sum to zero. Test images can be damaged on purpose: `size`
// overrides the table-size field, `checksum="bad"` leaves the sum off by one, and `clip="yes"` lets a
// table start in any paragraph, its bytes past the image's end dropped. Several tables may be written
// (a damaged decoy before a sound one).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"

namespace {

constexpr std::size_t imageSize = 0x10000;
constexpr std::size_t headerSize = 32;
constexpr std::size_t entrySize = 16;

unsigned long number(const xml::XmlElement& e, const char* name, unsigned long fallback, unsigned long max) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (!end || *end != '\0' || value > max) throw std::runtime_error(std::string("bad value of ") + name + ": " + text);
  return value;
}

void put16(std::vector<std::uint8_t>& image, std::size_t at, unsigned long value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& image, std::size_t at, unsigned long value) {
  put16(image, at, value & 0xFFFF);
  put16(image, at + 2, value >> 16);
}

std::vector<const xml::XmlElement*> children(const xml::XmlElement& parent, const std::string& name) {
  std::vector<const xml::XmlElement*> found;
  for (const xml::XmlElement* c : parent.childElements())
    if (c->getName() == name) found.push_back(c);
  return found;
}

void writePir(std::vector<std::uint8_t>& image, const xml::XmlElement& pir) {
  const bool clip = pir.getAttribute("clip") == "yes";
  std::size_t offset = number(pir, "offset", 0xA000, imageSize - (clip ? 16 : headerSize));
  if (offset % 16) throw std::runtime_error("the $PIR table must start on a paragraph");
  auto entries = children(pir, "entry");
  std::size_t length = headerSize + entries.size() * entrySize;
  if (offset + length > imageSize && !clip) throw std::runtime_error("the $PIR table does not fit the image");
  std::vector<std::uint8_t> table(length, 0);
  std::uint8_t* t = table.data();
  t[0] = '$', t[1] = 'P', t[2] = 'I', t[3] = 'R';
  put16(table, 4, 0x0100);
  put16(table, 6, number(pir, "size", length, 0xFFFF));
  unsigned bus = 0, device = 0, function = 0;
  std::string router = pir.getAttribute("router", "0:31.0");
  char tail = 0;
  if (std::sscanf(router.c_str(), "%u:%u.%u%c", &bus, &device, &function, &tail) != 3 || bus > 255 || device > 31 ||
      function > 7)
    throw std::runtime_error("bad router " + router);
  t[8] = static_cast<std::uint8_t>(bus);
  t[9] = static_cast<std::uint8_t>(device << 3 | function);
  put16(table, 10, number(pir, "exclusiveIrqs", 0, 0xFFFF));
  put32(table, 12, number(pir, "compatibleRouter", 0, 0xFFFFFFFFul));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const xml::XmlElement& e = *entries[i];
    std::size_t at = headerSize + i * entrySize;
    table[at] = static_cast<std::uint8_t>(number(e, "bus", 0, 255));
    table[at + 1] = static_cast<std::uint8_t>(number(e, "device", 0, 31) << 3);
    const std::string linkText = e.getAttribute("links", "0x60 0x61 0x62 0x63");
    std::istringstream links(linkText);
    std::vector<std::string> link;
    for (std::string word; links >> word;) link.push_back(word);
    // One link value per pin, INTA# to INTD# (0: not connected); anything else would lay a link of 0 or
    // of a number's first digits.
    if (link.size() != 4) throw std::runtime_error("bad links " + linkText + ": four values, one per pin");
    unsigned long bitmap = number(e, "bitmap", 0xDEB8, 0xFFFF);
    for (int pin = 0; pin < 4; ++pin) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(link[pin].c_str(), &end, 0);
      if (link[pin][0] == '-' || *end != '\0' || value > 255) throw std::runtime_error("bad links " + linkText);
      table[at + 2 + pin * 3] = static_cast<std::uint8_t>(value);
      if (value != 0) put16(table, at + 3 + pin * 3, bitmap);
    }
    table[at + 14] = static_cast<std::uint8_t>(number(e, "slot", 0, 255));
  }
  std::uint8_t sum = 0;
  for (std::uint8_t b : table) sum = static_cast<std::uint8_t>(sum + b);
  t[31] = static_cast<std::uint8_t>(-sum);
  if (pir.getAttribute("checksum") == "bad") ++t[31];
  std::copy(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(std::min(length, imageSize - offset)),
            image.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    xml::XmlDocument source;
    source.loadFile(argv[1], false, true);
    xml::XmlElement* rom = source.getRootElement();
    if (!rom || rom->getName() != "rom") throw std::runtime_error("the source's root must be rom");
    std::vector<std::uint8_t> image(imageSize, static_cast<std::uint8_t>(number(*rom, "fill", 0, 255)));
    for (const xml::XmlElement* pir : children(*rom, "pir")) writePir(image, *pir);
    if (!platform::writeFileAtomic(argv[2], std::string(image.begin(), image.end()), 0644, false))
      throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ostrelromimage: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
